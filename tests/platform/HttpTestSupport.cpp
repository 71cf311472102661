/*
 * Supplies the peers the network tests talk to: an in-process CivetWeb server with fixed paths,
 * and child programs for TLS, HTTP/2 and certificates. Server threads record a request and then
 * answer it; one mutex guards the records and the release flag, and one condition variable wakes
 * waiting tests and held requests. Certificates have to exist before a TLS peer starts. The child
 * servers pick their own ports, so their constructors poll a log or /proc until the port is known.
 */
#include "tests/platform/HttpTestSupport.h"

#include <civetweb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace httptest {

namespace {

// Changes ASCII letters only, whatever the locale. Recorded header names pass through it, so tests
// look them up in lower case.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Each extra header must bring its own CR LF, as "X-Reply: yes\r\n" does, because the format adds
// just the blank line that ends the headers. The body is written by size, so NUL bytes survive.
void Reply(mg_connection* conn, int status, const char* reason, std::string_view body,
           std::string_view extraHeaders = {}) {
  mg_printf(conn,
            "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
            "Connection: close\r\n%.*s\r\n",
            status, reason, body.size(), static_cast<int>(extraHeaders.size()),
            extraHeaders.data());
  if (!body.empty()) mg_write(conn, body.data(), body.size());
}

// Starts a program found through PATH, with no input and with its output and errors in one log.
// The caller owns the returned process and must wait for it.
pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& logFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending lets several runs share one log, as the openssl calls do.
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Has to follow the open above: earlier, it would send the errors to the parent's output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that ending it also ends the copies socat forks.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own process id, which is why the destructor of ChildProgram can
  // signal the group as -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  // The pointers borrow from argv, which stays alive through the call; the list must end with a
  // null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// ---- HttpTestServer --------------------------------------------------------------

HttpTestServer::HttpTestServer() {
  // A function's static is initialised once even with several threads, so the library is set up a
  // single time however many servers are made.
  static const bool initialised = (mg_init_library(0), true);
  (void)initialised;
  // Port 0 asks for a free one. Several threads are needed because a held /slow request occupies
  // one, and keep-alive is off so that /cut ends by closing.
  const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "16",
                           "enable_keep_alive", "no", nullptr};
  mg_callbacks callbacks{};
  ctx_ = mg_start(&callbacks, nullptr, options);
  if (!ctx_) throw std::runtime_error("CivetWeb did not start");
  // "/" matches all paths; Serve tells them apart. No test knows the port before the constructor
  // returns, so none can send a request ahead of this line.
  mg_set_request_handler(ctx_, "/", &HttpTestServer::Handle, this);
  mg_server_port ports[4];
  int n = mg_get_server_ports(ctx_, 4, ports);
  if (n < 1) throw std::runtime_error("CivetWeb has no port");
  port_ = ports[0].port;
}

HttpTestServer::~HttpTestServer() {
  // Must come first: mg_stop waits for the worker threads, and one still held in /slow would keep
  // it waiting forever.
  ReleaseSlow();
  // CivetWeb's listener sees the stop request only when its poll (2 s) returns;
  // connections make it return at once.
  std::atomic<bool> stopped{false};
  // mg_stop blocks, so it gets its own thread while this one makes the connections that wake the
  // listener.
  std::thread stopper([&] {
    mg_stop(ctx_);
    stopped = true;
  });
  while (!stopped) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0) {
      // The result does not matter; once the listener has closed, the connection is simply
      // refused.
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopper.join();
}

std::string HttpTestServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Returns a copy made under the lock, since server threads may add requests while the test reads.
std::vector<RecordedRequest> HttpTestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int HttpTestServer::CountFor(std::string_view path) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const RecordedRequest& r : requests_) n += r.path == path;
  return n;
}

// Gives true once enough requests for the path are recorded, counting those from before the call,
// and false after 30 seconds.
bool HttpTestServer::WaitForRequests(std::string_view path, int count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
    int n = 0;
    for (const RecordedRequest& r : requests_) n += r.path == path;
    return n >= count;
  });
}

void HttpTestServer::ReleaseSlow() {
  {
    // Setting the flag under the lock keeps a waiter from missing the wake-up between its check
    // and its sleep. The flag stays set, so later /slow requests are answered at once.
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

// Adds whole lines until the size reaches 300000. The last line is number 28282 and takes the body
// from 299992 to 300003 bytes. The text is the same each time, so tests can compare against it.
std::string HttpTestServer::BigBody() {
  std::string body;
  for (int i = 0; body.size() < 300000; ++i) body += "line " + std::to_string(i) + "\n";
  return body;
}

// CivetWeb takes a plain function and a user pointer; this leads back to the object.
int HttpTestServer::Handle(mg_connection* conn, void* self) {
  return static_cast<HttpTestServer*>(self)->Serve(conn);
}

int HttpTestServer::Serve(mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  RecordedRequest r;
  r.method = info->request_method ? info->request_method : "";
  r.path = info->local_uri ? info->local_uri : "";
  r.query = info->query_string ? info->query_string : "";
  // A header sent twice keeps its last value.
  for (int i = 0; i < info->num_headers; ++i)
    r.headers[Lower(info->http_headers[i].name)] = info->http_headers[i].value;
  char buf[8192];
  for (int n; (n = mg_read(conn, buf, sizeof buf)) > 0;) r.body.append(buf, n);
  // Copies for the answer below, because r is moved into the records.
  std::string path = r.path;
  std::string body = r.body;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is sent, so a client that has its response also finds its request
    // in the list, and a test can wait for a /slow request that is still held.
    requests_.push_back(std::move(r));
  }
  changed_.notify_all();

  if (path == "/hello") {
    Reply(conn, 200, "OK", "hello", "X-Reply: yes\r\n");
    return 200;
  }
  if (path == "/echo") {
    Reply(conn, 200, "OK", body);
    return 200;
  }
  if (path == "/redirect" || path == "/redirect-file" || path == "/redirect-loop") {
    std::string to = path == "/redirect"        ? Url("/hello")
                     : path == "/redirect-file" ? std::string("file:///etc/hostname")
                                                : Url("/redirect-loop");
    Reply(conn, 302, "Found", "moved", "Location: " + to + "\r\n");
    return 302;
  }
  if (path == "/slow") {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex, so other requests can still be recorded; it is unlocked again
    // before writing to the connection.
    changed_.wait(lock, [this] { return released_; });
    lock.unlock();
    Reply(conn, 200, "OK", "late");
    return 200;
  }
  if (path == "/cut") {
    mg_printf(conn,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n"
              "Connection: close\r\n\r\n0123456789");
    return 200;  // keep-alive is off: the connection closes 90 bytes short
  }
  if (path == "/big") {
    Reply(conn, 200, "OK", BigBody());
    return 200;
  }
  Reply(conn, 404, "Not Found", "not here");
  return 404;
}

// ---- programs ---------------------------------------------------------------------

ChildProgram::ChildProgram(const std::vector<std::string>& argv,
                           const std::filesystem::path& logFile)
    : pid_(Spawn(argv, logFile)) {}

ChildProgram::~ChildProgram() {
  if (pid_ <= 0) return;
  // The minus sign signals the whole group, including the processes socat has forked. The wait
  // then reaps the child, starting over when a signal interrupts it.
  kill(-pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Runs a program to its end. Death by a signal counts as a failure just like a non-zero exit code,
// and the exception carries the log's text.
void RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& logFile) {
  pid_t pid = Spawn(argv, logFile);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed: " + ReadAll(logFile));
}

// ---- certificates -------------------------------------------------------------------

TestCertificates::TestCertificates(const std::filesystem::path& dir) : folder(dir) {
  auto path = [&](const char* name) { return (folder / name).string(); };
  const std::filesystem::path log = folder / "openssl.log";
  // A new P-256 key for each certificate, stored without a passphrase so that the servers can load
  // it unattended.
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};
  auto req = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"openssl", "req"};
    argv.insert(argv.end(), ecKey.begin(), ecKey.end());
    argv.insert(argv.end(), args.begin(), args.end());
    RunProgram(argv, log);
  };
  // Made first, since signedCert needs this key and certificate to sign the others.
  req({"-x509", "-days", "2", "-subj", "/CN=Zembo Test CA", "-keyout", path("ca.key"),
       "-out", path("ca.pem"), "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"});
  // Carries the right address, so a client has just the missing trust to object to.
  req({"-x509", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", path("selfsigned.key"),
       "-out", path("selfsigned.pem"), "-addext", "subjectAltName=IP:127.0.0.1"});

  auto signedCert = [&](const std::string& name, const std::string& altNames) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl reads it.
    std::ofstream(folder / (name + ".ext"))
        << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
        << altNames << "\n";
    req({"-subj", "/CN=" + name, "-keyout", path((name + ".key").c_str()), "-out",
         path((name + ".csr").c_str())});
    RunProgram({"openssl", "x509", "-req", "-days", "2", "-in", path((name + ".csr").c_str()),
                "-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-CAcreateserial", "-out",
                path((name + ".pem").c_str()), "-extfile", path((name + ".ext").c_str())},
               log);
  };
  signedCert("server", "IP:127.0.0.1,DNS:localhost");
  // Signed by the same authority as "server", so the host name is all that is wrong with it at
  // 127.0.0.1.
  signedCert("otherhost", "DNS:other.example");
}

// ---- TLS front ------------------------------------------------------------------------

TlsFront::TlsFront(const TestCertificates& certs, const std::string& certName, int targetPort)
    : log_(certs.folder / ("socat-" + certName + "-" + std::to_string(targetPort) + ".log")),
      socat_({"socat", "-d", "-d",
              "OPENSSL-LISTEN:0,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                  (certs.folder / (certName + ".pem")).string() +
                  ",key=" + (certs.folder / (certName + ".key")).string(),
              "TCP:127.0.0.1:" + std::to_string(targetPort)},
             log_) {
  // socat logs "listening on AF=2 127.0.0.1:<port>" once its socket is open.
  static const std::regex listening(R"(listening on AF=2 127\.0\.0\.1:(\d+))");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    std::string text = ReadAll(log_);
    if (std::regex_search(text, m, listening)) {
      std::string digits = m[1].str();
      std::from_chars(digits.data(), digits.data() + digits.size(), port_);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("socat did not start: " + ReadAll(log_));
}

std::string TlsFront::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

namespace {

// The TCP port a process listens on, from its socket's inode in /proc/net/tcp; 0 while
// it has none.
int ListeningPort(pid_t pid) {
  std::vector<std::string> inodes;
  std::error_code ec;
  // The error code makes a process that has gone look like one without sockets, so the result is
  // 0.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // For "socket:[12345]", 14 characters long, this takes 5 characters from position 8, which is
    // "12345".
    if (!ec && target.starts_with("socket:[")) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream in(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state != "0A") continue;  // LISTEN
    for (const std::string& own : inodes) {
      // The port is in hexadecimal after the colon: "0100007F:1F90" gives 8080.
      if (own == inode) return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    }
  }
  return 0;
}

}  // namespace

Http2Server::Http2Server(const TestCertificates& certs, const std::string& certName,
                         const std::filesystem::path& folder)
    : log_(certs.folder / ("nghttpd-" + certName + ".log")),
      nghttpd_({"nghttpd", "-v", "--address=127.0.0.1", "-d", folder.string(), "0",
                (certs.folder / (certName + ".key")).string(), (certs.folder / (certName + ".pem")).string()},
               log_) {
  // Port 0 is logged as 0: the socket itself tells which port the system chose.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    port_ = ListeningPort(nghttpd_.pid());
    if (port_ != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("nghttpd did not start: " + ReadAll(log_));
}

std::string Http2Server::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Reads the file anew on each call, so it shows what nghttpd has logged so far.
std::string Http2Server::Log() const { return ReadAll(log_); }

}  // namespace httptest
