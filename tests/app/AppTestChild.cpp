// A stand-in job child for the main program's job tests, started by the real launcher.
// It plays the download window (argv "-pn=... -zbaid=<id> ...") or the helper
// (argv "/wh f1..f8", f8 the account id) and follows the script
// $ZEMBO_TEST_SCRIPTS/<account id>.txt, one command per line:
//   send <text>         a text message on pipe 2
//   sendhex <hex>       a binary message on pipe 2 (a result block)
//   partial <len> <n>   the 4-byte header of a <len>-byte body and n bytes of it
//   read                one message from pipe 1, appended as hex to <id>.in ("EOF" at the end)
//   drain               messages from pipe 1 until end of file, each as by read
//   waitfile <name>     waits until $ZEMBO_TEST_SCRIPTS/<name> exists
//   touch <name>        creates $ZEMBO_TEST_SCRIPTS/<name>
//   sleep <ms>
//   ignoreterm          SIGTERM ignored from here on
//   holdpipe            starts a grandchild that keeps pipe 2 open for 60 s
//   tempfolders         makes a temporary browser profile and cache folder of its own in
//                       the job folder ("profile-<pid>-left" with a "Sessions" file,
//                       "cache-<pid>-left"), as a job's browser start does
//   opendb              opens stats.db of its folder (the data folder) and keeps it open
//   hang                waits until killed
//   exit <code>         ends with the code (also the end of the script: 0)
// With argv "instance <data folder>" it plays a first main program instead: it takes
// the instance lock, listens, writes "ready" to standard output and "open" for each
// "open" it accepts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/Reactor.h"
#include "app/SingleInstance.h"
#include "platform/JobFiles.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"

namespace {

constexpr int kIn = platform::kChildReadFd;
constexpr int kOut = platform::kChildWriteFd;

std::filesystem::path g_dir;
std::string g_id;

std::string ToHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned v = 0;
    std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    out += static_cast<char>(v);
  }
  return out;
}

void Send(const std::string& body) {
  std::string log;
  if (!platform::WritePipeMessage(kOut, body, log)) _exit(20);
}

// Reads one message into <id>.in; false at the end of the pipe.
bool ReadOne() {
  std::string body, log;
  const platform::PipeRead r = platform::ReadPipeMessage(kIn, body, log);
  std::ofstream in(g_dir / (g_id + ".in"), std::ios::app);
  if (r != platform::PipeRead::kMessage) {
    in << "EOF\n";
    return false;
  }
  in << ToHex(body) << "\n";
  return true;
}

int RunScript() {
  std::ifstream script(g_dir / (g_id + ".txt"));
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (cmd == "send") {
      Send(rest);
    } else if (cmd == "sendhex") {
      Send(FromHex(rest));
    } else if (cmd == "partial") {
      int len = 0, n = 0;
      std::istringstream(rest) >> len >> n;
      std::string frame = platform::FramePipeMessage(std::string(static_cast<std::size_t>(len), 'x'));
      frame.resize(4 + static_cast<std::size_t>(n));
      if (write(kOut, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 21;
    } else if (cmd == "read") {
      ReadOne();
    } else if (cmd == "drain") {
      while (ReadOne()) {
      }
    } else if (cmd == "waitfile") {
      while (!std::filesystem::exists(g_dir / rest))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (cmd == "touch") {
      std::ofstream(g_dir / rest) << "";
    } else if (cmd == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
    } else if (cmd == "ignoreterm") {
      signal(SIGTERM, SIG_IGN);
    } else if (cmd == "holdpipe") {
      if (fork() == 0) {
        // Keeps the write end of pipe 2 open after its parent has ended.
        sleep(60);
        _exit(0);
      }
    } else if (cmd == "tempfolders") {
      const std::filesystem::path jobs = platform::JobFolder(std::filesystem::current_path());
      const std::string pid = std::to_string(::getpid());
      std::filesystem::create_directories(jobs / ("profile-" + pid + "-left") / "Default");
      std::ofstream(jobs / ("profile-" + pid + "-left") / "Default" / "Sessions") << "http://site/report";
      std::filesystem::create_directories(jobs / ("cache-" + pid + "-left"));
    } else if (cmd == "opendb") {
      // The database held open until the end, as a job's connection holds it.
      [[maybe_unused]] static const int db = ::open("stats.db", O_RDONLY | O_CLOEXEC);
    } else if (cmd == "hang") {
      for (;;) pause();
    } else if (cmd == "exit") {
      return std::atoi(rest.c_str());
    }
  }
  return 0;
}

int PlayInstance(const std::filesystem::path& dataDir) {
  SingleInstance instance(dataDir);
  if (instance.Acquire() != SingleInstance::Role::kFirst) return 2;
  Reactor reactor;
  if (!instance.Listen(reactor, [] { std::cout << "open" << std::endl; })) return 3;
  std::cout << "ready" << std::endl;
  for (;;) reactor.RunOnce(-1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "instance") return PlayInstance(argv[2]);
  const char* dir = std::getenv("ZEMBO_TEST_SCRIPTS");
  if (!dir) return 30;
  g_dir = dir;
  if (argc >= 10 && std::string(argv[1]) == "/wh") {
    g_id = argv[9];
  } else {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a.rfind("-zbaid=", 0) == 0) g_id = a.substr(7);
    }
  }
  if (g_id.empty()) return 31;
  {
    // What the launcher gave us, for the test to check.
    std::ofstream args(g_dir / (g_id + ".args"));
    for (int i = 0; i < argc; ++i) args << argv[i] << "\n";
  }
  return RunScript();
}
