#include "tests/e2e/Xvfb.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

using Clock = std::chrono::steady_clock;

Xvfb::Xvfb() {
  platform::Pipe pipe;
  if (platform::MakePipe(pipe) != 0) throw std::runtime_error("Xvfb: no pipe");
  platform::SpawnOptions spawn;
  spawn.argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-ac"};
  spawn.fds = {{pipe.write.get(), 3}};
  spawn.nullStdin = true;
  spawn.nullStdout = true;
  if (platform::Spawn(spawn, process_) != 0) throw std::runtime_error("Xvfb: cannot start");
  pipe.write.Reset();
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    pollfd p{pipe.read.get(), POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    const ssize_t n = read(pipe.read.get(), buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    process_.Signal(SIGKILL);
    process_.WaitExit();
    throw std::runtime_error("Xvfb did not report a display");
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  process_.Signal(SIGTERM);
  if (!process_.WaitExitFor(5000)) {
    process_.Signal(SIGKILL);
    process_.WaitExit();
  }
}

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& display,
                std::chrono::milliseconds timeout) {
  ToolRun run;
  platform::Pipe pipe;
  if (platform::MakePipe(pipe) != 0) return run;
  platform::SpawnOptions spawn;
  spawn.argv = argv;
  spawn.fds = {{pipe.write.get(), 1}};
  spawn.nullStdin = true;
  spawn.environment = {{"DISPLAY", display}};
  platform::ChildProcess child;
  if (platform::Spawn(spawn, child) != 0) return run;
  pipe.write.Reset();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{pipe.read.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(pipe.read.get(), buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  auto code = child.WaitExitFor(1000);
  if (!code) {
    child.Signal(SIGKILL);
    code = child.WaitExit();
  }
  run.exitCode = code.value_or(-1);
  return run;
}

std::vector<std::string> FindWindows(const std::string& display, const std::string& name,
                                     std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const ToolRun run = RunTool({"/usr/bin/xdotool", "search", "--name", name}, display);
    std::vector<std::string> ids;
    std::istringstream in(run.out);
    for (std::string id; in >> id;) ids.push_back(id);
    if (!ids.empty() || Clock::now() >= deadline) return ids;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

bool SendKeys(const std::string& display, const std::string& window, const std::string& keys) {
  return RunTool({"/usr/bin/xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", keys},
                 display)
             .exitCode == 0;
}

}  // namespace e2e
