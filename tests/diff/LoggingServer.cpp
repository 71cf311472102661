/*
 * Runs the Python logging server as a child process, talks to it in lines over its standard input
 * and output, and reads the requests back from the JSON-lines file it logs to. The constructor
 * returns once the child has said "ready", with its ports and CA path stored. ReadLine() does the
 * reading from the child for both the constructor and Mark(), and keeps bytes beyond the current
 * line in pending_. Between() and WaitFor() leave the pipes alone and open the log file afresh on
 * each look.
 */
#include "tests/diff/LoggingServer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace difftest {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<Header> Pairs(const nlohmann::json& list) {
  std::vector<Header> out;
  for (const auto& item : list) out.emplace_back(item.at(0).get<std::string>(), item.at(1).get<std::string>());
  return out;
}

}  // namespace

LoggingServer::LoggingServer(const std::vector<std::string>& names, const std::vector<Header>& pairs) {
  platform::Pipe in, out;
  if (platform::MakePipe(in) != 0 || platform::MakePipe(out) != 0) throw std::runtime_error("no pipe");
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + n;
  platform::SpawnOptions spawn;
  spawn.argv = {"/usr/bin/python3", ZEMBO_LOGGING_SERVER, "--dir", dir_.path().string(),
                "--log", (dir_ / "requests.jsonl").string(), "--names", joined};
  for (const auto& [a, b] : pairs) {
    spawn.argv.push_back("--pair");
    spawn.argv.push_back(a + "=" + b);
  }
  spawn.fds = {{in.read.get(), 0}, {out.write.get(), 1}};
  spawn.deathSignal = SIGTERM;
  if (int err = platform::Spawn(spawn, child_); err != 0) throw std::runtime_error("logging server not started");
  toServer_ = std::move(in.write);
  fromServer_ = std::move(out.read);
  // While this process still held the write end, read() in ReadLine() would not report end of file
  // after the child's exit, and a dead server would only show up as a timeout.
  out.write.Reset();
  in.read.Reset();
  // A loaded machine takes its time over the certificates.
  for (;;) {
    const std::string line = ReadLine(std::chrono::seconds(120));
    if (line.rfind("ca ", 0) == 0) ca_ = line.substr(3);
    if (line.rfind("ports ", 0) == 0) {
      std::istringstream ports(line.substr(6));
      for (int& p : ports_) ports >> p;
    }
    if (line == "ready") break;
  }
}

LoggingServer::~LoggingServer() {
  // End of file on its standard input is the child's cue to quit. SIGKILL follows only when the
  // bounded wait runs out, and the second wait makes sure the child has ended before dir_ is
  // destroyed.
  toServer_.Reset();
  if (child_.valid() && !child_.WaitExitFor(10000)) {
    child_.Signal(SIGKILL);
    child_.WaitExit();
  }
}

std::string LoggingServer::ReadLine(std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    // The deadline is for the whole line, however many reads it takes. Less than a millisecond
    // left is cut to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fromServer_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("the logging server did not answer");
    char buffer[4096];
    const ssize_t n = ::read(fromServer_.get(), buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("the logging server ended");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void LoggingServer::Mark(const std::string& name) {
  const std::string line = "mark " + name + "\n";
  if (::write(toServer_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("the logging server is gone");
  // Lines that come before the answer are dropped. Without this wait, a request sent right after
  // Mark() could be logged ahead of the mark.
  while (ReadLine(std::chrono::seconds(120)) != "marked") {
  }
}

std::vector<LoggedRequest> LoggingServer::Between(const std::string& from, const std::string& to) const {
  std::vector<LoggedRequest> out;
  std::ifstream file(dir_ / "requests.jsonl");
  bool inside = false;
  for (std::string line; std::getline(file, line);) {
    const nlohmann::json e = nlohmann::json::parse(line);
    if (e.contains("mark")) {
      // `from` is looked at before `to`, so equal names give an empty list. A `to` that matches no
      // mark reads to the end of the log, which WaitFor() uses.
      if (e["mark"] == from) inside = true;
      if (e["mark"] == to) break;
      continue;
    }
    if (!inside) continue;
    LoggedRequest r;
    r.listener = e.at("listener");
    r.conn = e.at("conn");
    r.place = e.at("place");
    r.protocol = e.at("protocol");
    r.method = e.at("method");
    r.target = e.at("target");
    r.pseudo = Pairs(e.at("pseudo"));
    r.headers = Pairs(e.at("headers"));
    r.body = e.at("body");
    out.push_back(std::move(r));
  }
  return out;
}

bool LoggingServer::WaitFor(const std::string& mark, const std::string& target, std::chrono::seconds bound) const {
  const auto deadline = Clock::now() + bound;
  // The log is read at least once, even with a bound of zero.
  do {
    for (const LoggedRequest& r : Between(mark, {}))
      if (r.target == target) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < deadline);
  return false;
}

}  // namespace difftest
