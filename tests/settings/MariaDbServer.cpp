/*
 * Runs a throwaway mariadbd child process for tests and reaches it through the ODBC driver. Start
 * puts data, socket, pid and log under the object's temporary folder, spawns the server and polls
 * until a probe connection succeeds. It also sets the socket path that ConnectionString and
 * NewDatabase build on, so it has to run before them. Start reports failures as text, while an
 * ODBC error in NewDatabase leaves it as an exception.
 */
#include "tests/settings/MariaDbServer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "settings/Odbc.h"

namespace testsupport {

namespace {
constexpr char kServer[] = "/usr/sbin/mariadbd";
}

std::string MariaDbServer::Start() {
  if (!std::filesystem::exists(kServer)) return std::string(kServer) + " is missing (package mariadb-server)";
  if (!std::filesystem::exists(ZEMBO_MARIADB_ODBC_DRIVER))
    return std::string(ZEMBO_MARIADB_ODBC_DRIVER) + " is missing (package odbc-mariadb)";
  std::filesystem::create_directory(dir_ / "data");
  std::filesystem::create_directory(dir_ / "tmp");
  // A Unix socket path has room for only about 100 bytes, so a longer file name could fail under a
  // deep temporary folder.
  socket_ = (dir_ / "s").string();

  platform::SpawnOptions options;
  // --no-defaults works only as the first option; it keeps the machine's own option files out of
  // this server.
  options.argv = {kServer,
                  "--no-defaults",
                  "--datadir=" + (dir_ / "data").string(),
                  "--tmpdir=" + (dir_ / "tmp").string(),
                  "--socket=" + socket_,
                  "--pid-file=" + (dir_ / "pid").string(),
                  "--log-error=" + (dir_ / "error.log").string(),
                  "--skip-networking",
                  "--skip-grant-tables",
                  "--innodb-buffer-pool-size=16M",
                  "--innodb-log-file-size=4M",
                  "--character-set-server=utf8mb4"};
  if (geteuid() == 0) options.argv.push_back("--user=root");  // the server refuses root otherwise
  options.nullStdin = true;
  options.nullStdout = true;
  options.newProcessGroup = true;
  if (const int err = platform::Spawn(options, server_); err != 0)
    return "cannot start " + std::string(kServer) + ": errno " + std::to_string(err);

  // Up when a connection succeeds; a server that ended or never answers is a failure.
  std::string last;
  // 600 rounds with a 100 ms pause give the server about a minute, plus the time the probes take.
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (server_.PollExit()) return "the server ended at start:\n" + ErrorLogTail();
    // The socket file can exist before logins work, so a failed probe only leaves its text in last
    // and the loop goes on.
    if (std::filesystem::exists(socket_)) {
      try {
        odbc::Connection probe;
        probe.Connect(ConnectionString());
        return "";
      } catch (const odbc::Error& e) {
        last = e.what();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Stop();
  return "the server did not answer: " + last + "\n" + ErrorLogTail();
}

void MariaDbServer::Stop() {
  // Makes Stop harmless for a server that was never spawned or has already ended, as when the
  // destructor follows an explicit Stop.
  if (!server_.valid() || server_.PollExit()) return;
  server_.Signal(SIGTERM);
  if (!server_.WaitExitFor(60000)) {
    server_.Signal(SIGKILL);
    server_.WaitExit();
  }
}

std::string MariaDbServer::ConnectionString(const std::string& database) const {
  std::string text = std::string("DRIVER=") + ZEMBO_MARIADB_ODBC_DRIVER + ";SERVER=localhost;SOCKET=" + socket_ + ";UID=root";
  if (!database.empty()) text += ";DATABASE=" + database;
  return text;
}

std::string MariaDbServer::NewDatabase() {
  // The first call gives zb1, the next zb2; the count belongs to this object and so to its own
  // server.
  const std::string name = "zb" + std::to_string(++databases_);
  odbc::Connection admin;
  admin.Connect(ConnectionString());
  admin.Execute("CREATE DATABASE " + name + " CHARACTER SET utf8mb4");
  return name;
}

std::string MariaDbServer::ErrorLogTail() const {
  std::ifstream in(dir_ / "error.log");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

}  // namespace testsupport
