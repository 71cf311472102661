/*
 * Runs the Python SMTP server as a child process and reads what it received from files in one
 * folder. The constructor starts the child and blocks until its port file appears. The const
 * readers look into that folder anew on each call and cache nothing, so they show what has arrived
 * by then. The folder has to be new for each peer, because port or message files left there would
 * be taken for this one's.
 */
#include "tests/platform/SmtpPeer.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace smtptest {

namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls until done() holds; a hang guard, not a speed check.
template <typename Done>
bool WaitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

SmtpPeer::SmtpPeer(const std::filesystem::path& folder, const PeerOptions& options,
                   const httptest::TestCertificates* certs)
    : out_(folder) {
  std::filesystem::create_directories(out_);
  std::vector<std::string> argv = {"/usr/bin/python3", ZEMBO_SMTP_PEER, "--out", out_.string(),
                                   "--mode", options.mode};
  if (options.mode != "plain") {
    if (!certs) throw std::logic_error("a TLS peer needs certificates");
    argv.insert(argv.end(), {"--cert", (certs->folder / (options.certName + ".pem")).string(), "--key",
                             (certs->folder / (options.certName + ".key")).string()});
  }
  if (!options.user.empty()) argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
  for (const std::string& r : options.refuse) argv.insert(argv.end(), {"--refuse", r});
  child_ = std::make_unique<httptest::ChildProgram>(argv, out_ / "peer.log");
  if (!WaitFor([&] { return std::filesystem::exists(out_ / "port"); }))
    throw std::runtime_error("the SMTP peer did not start: " + ReadFile(out_ / "peer.log"));
  port_ = std::stoi(ReadFile(out_ / "port"));
}

std::vector<nlohmann::json> SmtpPeer::Messages() const {
  std::vector<nlohmann::json> out;
  // Records are numbered from 1 and the first missing number ends the list.
  for (int n = 1;; ++n) {
    const auto path = out_ / ("msg-" + std::to_string(n) + ".json");
    if (!std::filesystem::exists(path)) break;
    out.push_back(nlohmann::json::parse(ReadFile(path)));
  }
  return out;
}

bool SmtpPeer::WaitForMessages(std::size_t count) const {
  // Looks only for the record with that number, relying on the numbering being without gaps.
  return WaitFor([&] { return std::filesystem::exists(out_ / ("msg-" + std::to_string(count) + ".json")); });
}

std::vector<std::string> SmtpPeer::AuthAttempts() const {
  std::vector<std::string> out;
  // Without the file the text is empty, so no attempts are returned.
  std::istringstream in(ReadFile(out_ / "auth-attempts"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace smtptest
