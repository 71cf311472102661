/*
 * Runs the Python FTP server as a child process and learns its port through a file. The
 * constructor clears the old port file, starts the program, then polls until a positive number can
 * be read, so it either returns with a usable port or throws.
 */
#include "tests/platform/FtpPeer.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace ftptest {

FtpPeer::FtpPeer(const std::filesystem::path& root, const std::filesystem::path& work,
                 const httptest::TestCertificates* certs, const std::string& certName) {
  std::filesystem::create_directories(root);
  const std::filesystem::path portFile = work / "ftp.port";
  // Peers started one after another may share a work folder; the port file of an earlier one would
  // be read at once and give a dead port.
  std::filesystem::remove(portFile);
  std::vector<std::string> argv = {"/usr/bin/python3", ZEMBO_FTP_PEER,       "--root",
                                   root.string(),      "--user",             kUser,
                                   "--password",       kPassword,            "--port-file",
                                   portFile.string()};
  if (certs) {
    argv.insert(argv.end(), {"--cert", (certs->folder / (certName + ".pem")).string(), "--key",
                             (certs->folder / (certName + ".key")).string()});
  }
  server_ = std::make_unique<httptest::ChildProgram>(argv, work / "ftp.log");
  // A guard against a peer that never comes up, not a speed check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(portFile);
    // A missing or still empty file fails the read and leads to another try.
    if (in >> port_ && port_ > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the FTP peer did not start; see " + (work / "ftp.log").string());
}

}  // namespace ftptest
