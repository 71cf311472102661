/*
 * Runs stunnel as a child process that puts four certificate cases in front of one plain HTTP
 * port. The TlsFront constructor does everything in order: it makes the certificates, opens the
 * listening sockets, writes a configuration naming both, starts stunnel with the sockets and polls
 * its log until it accepts connections. A leaf's position in kAllLeaves ties the parts together,
 * as it picks the socket, the entry in ports_ and the stunnel service. MakeNssDb stands apart and
 * needs only the CA certificate that MakeTestCerts wrote.
 */
#include "tests/site/TlsFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/site/Process.h"

namespace fs = std::filesystem;

namespace testsite {

namespace {

const char kOpenssl[] = "/usr/bin/openssl";
const char kCertutil[] = "/usr/bin/certutil";
const char kStunnel[] = "/usr/bin/stunnel4";

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open shows here too: the stream stays failed and ignores the output.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that does not exist yet reads as empty, so the constructor can poll stunnel's log from
// the start.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The openssl configuration for the CA, its database and the leaves' extensions.
std::string OpensslConfig(const fs::path& dir) {
  const std::string d = dir.string();
  return "[req]\n"
         "distinguished_name = dn\n"
         "prompt = no\n"
         "[dn]\n"
         "CN = unused\n"
         "[ca]\n"
         "default_ca = testca\n"
         "[testca]\n"
         "database = " + d + "/index.txt\n"
         "new_certs_dir = " + d + "\n"
         "serial = " + d + "/serial\n"
         "default_md = sha256\n"
         "policy = any\n"
         "unique_subject = no\n"
         "[any]\n"
         "commonName = supplied\n"
         "[v3_ca]\n"
         "basicConstraints = critical, CA:TRUE\n"
         "keyUsage = critical, keyCertSign, cRLSign\n"
         "subjectKeyIdentifier = hash\n"
         "[leaf]\n"
         "basicConstraints = critical, CA:FALSE\n"
         "keyUsage = critical, digitalSignature\n"
         "extendedKeyUsage = serverAuth\n"
         "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
         "subjectKeyIdentifier = hash\n"
         "authorityKeyIdentifier = keyid\n"
         "[wrong]\n"
         "basicConstraints = critical, CA:FALSE\n"
         "keyUsage = critical, digitalSignature\n"
         "extendedKeyUsage = serverAuth\n"
         "subjectAltName = DNS:wrong-host.invalid\n"
         "subjectKeyIdentifier = hash\n"
         "authorityKeyIdentifier = keyid\n"
         "[self]\n"
         "basicConstraints = critical, CA:FALSE\n"
         "keyUsage = critical, digitalSignature\n"
         "extendedKeyUsage = serverAuth\n"
         "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
         "subjectKeyIdentifier = hash\n";
}

// A listening socket on 127.0.0.1 with a port the system picks.
int ListenLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Port 0 makes bind pick a free port, and getsockname writes the pick back into addr. Once
  // listen succeeds, clients can connect and wait in the queue, even before stunnel runs.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

const char* LeafName(Leaf leaf) {
  switch (leaf) {
    case Leaf::CaSigned: return "ca-signed";
    case Leaf::SelfSigned: return "self-signed";
    case Leaf::Expired: return "expired";
    case Leaf::WrongHost: return "wrong-host";
  }
  // Reached only by a value outside the enum.
  return "?";
}

const CertPair& TestCerts::leaf(Leaf which) const {
  switch (which) {
    case Leaf::CaSigned: return caSigned;
    case Leaf::SelfSigned: return selfSigned;
    case Leaf::Expired: return expired;
    case Leaf::WrongHost: return wrongHost;
  }
  return caSigned;
}

TestCerts MakeTestCerts(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path cnf = dir / "openssl.cnf";
  const fs::path log = dir / "openssl.log";
  WriteFile(cnf, OpensslConfig(dir));
  // "openssl ca" needs its database and serial file to exist. Serials are hexadecimal and count
  // up: ca-signed gets 1000, expired 1001, wrong-host 1002.
  WriteFile(dir / "index.txt", "");
  WriteFile(dir / "serial", "1000\n");

  auto pair = [&](const std::string& name) {
    return CertPair{dir / (name + ".pem"), dir / (name + ".key")};
  };
  // The order must match the fields of TestCerts: all are CertPair, so a swap would still compile.
  TestCerts c{pair("ca"), pair("ca-signed"), pair("self-signed"), pair("expired"),
              pair("wrong-host")};
  for (const CertPair* p : {&c.ca, &c.caSigned, &c.selfSigned, &c.expired, &c.wrongHost})
    RunOrThrow({kOpenssl, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", p->key.string()},
               log);
  // The CA certificate has to exist before the loop below, which signs with it.
  RunOrThrow({kOpenssl, "req", "-config", cnf.string(), "-new", "-x509", "-key", c.ca.key.string(),
              "-subj", "/CN=Zembo Test CA", "-days", "3650", "-extensions", "v3_ca", "-out",
              c.ca.cert.string()},
             log);
  RunOrThrow({kOpenssl, "req", "-config", cnf.string(), "-new", "-x509", "-key",
              c.selfSigned.key.string(), "-subj", "/CN=127.0.0.1", "-days", "30", "-extensions",
              "self", "-out", c.selfSigned.cert.string()},
             log);

  // Leaves signed by the CA: {pair, extensions, validity arguments}.
  struct Signed {
    const CertPair* pair;
    const char* extensions;
    std::vector<std::string> validity;
  };
  // "openssl ca" takes explicit start and end dates, which is how the expired leaf gets a period
  // wholly in the past.
  const Signed leaves[] = {
      {&c.caSigned, "leaf", {"-days", "30"}},
      {&c.expired, "leaf", {"-startdate", "20200101000000Z", "-enddate", "20200131000000Z"}},
      {&c.wrongHost, "wrong", {"-days", "30"}},
  };
  for (const Signed& s : leaves) {
    fs::path csr = s.pair->cert;
    csr.replace_extension(".csr");
    RunOrThrow({kOpenssl, "req", "-config", cnf.string(), "-new", "-key", s.pair->key.string(),
                "-subj", "/CN=127.0.0.1", "-out", csr.string()},
               log);
    // -batch signs without asking for confirmation, and -notext keeps the readable dump out of the
    // PEM file.
    std::vector<std::string> argv = {kOpenssl, "ca", "-batch", "-notext", "-config", cnf.string(),
                                     "-cert", c.ca.cert.string(), "-keyfile", c.ca.key.string(),
                                     "-extensions", s.extensions, "-in", csr.string(), "-out",
                                     s.pair->cert.string()};
    argv.insert(argv.end(), s.validity.begin(), s.validity.end());
    RunOrThrow(argv, log);
  }
  return c;
}

void MakeNssDb(const fs::path& home, const fs::path& caCert) {
  const fs::path db = home / ".pki" / "nssdb";
  fs::create_directories(db);
  // "replace" sets exactly these bits, so a folder that already existed with wider access is
  // narrowed too.
  fs::permissions(home / ".pki", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(db, fs::perms::owner_all, fs::perm_options::replace);
  const std::string where = "sql:" + db.string();
  const fs::path log = home / ".pki" / "certutil.log";
  // --empty-password keeps certutil from prompting for one.
  RunOrThrow({kCertutil, "-d", where, "-N", "--empty-password"}, log);
  RunOrThrow({kCertutil, "-d", where, "-A", "-t", "C,,", "-n", "Zembo Test CA", "-i",
              caCert.string()},
             log);
}

TlsFront::TlsFront(int plainPort) {
  certs_ = MakeTestCerts(dir_.path());

  int fds[4];
  // In the foreground stunnel stays the process that was spawned, so pid_ remains right for
  // waitpid and kill.
  std::string conf =
      "foreground = yes\n"
      "pid =\n"
      "syslog = no\n"
      "debug = 6\n";
  // The sockets are opened in the order the services are written, as stunnel matches them by
  // position.
  for (int i = 0; i < 4; ++i) {
    fds[i] = ListenLoopback(ports_[i]);
    const CertPair& p = certs_.leaf(kAllLeaves[i]);
    conf += std::string("[") + LeafName(kAllLeaves[i]) + "]\n" +
            "accept = 127.0.0.1:" + std::to_string(ports_[i]) + "\n" +
            "connect = 127.0.0.1:" + std::to_string(plainPort) + "\n" +
            "cert = " + p.cert.string() + "\n" + "key = " + p.key.string() + "\n";
  }
  const fs::path confPath = dir_.path() / "stunnel.conf";
  WriteFile(confPath, conf);

  // Socket activation: stunnel takes fds 3.. in the order of its services when
  // LISTEN_FDS is set and LISTEN_PID is its own pid. It ends with us, also when a test
  // crashes.
  SpawnSpec spec;
  spec.argv = {kStunnel, confPath.string()};
  spec.setListenPid = true;
  spec.endWithParent = true;
  spec.log = dir_.path() / "stunnel.log";
  spec.extraEnv = {"LISTEN_FDS=4"};
  // Socket i becomes descriptor 3 + i in the child: WrongHost, with i = 3, gets 6.
  for (int i = 0; i < 4; ++i) spec.fds.emplace_back(fds[i], 3 + i);
  try {
    pid_ = Spawn(spec);
  } catch (...) {
    for (int fd : fds) close(fd);
    throw;
  }
  // stunnel has its own copies now; keeping these open would leave the ports listening after it
  // ends.
  for (int fd : fds) close(fd);

  // Ready once stunnel has taken the sockets; a stunnel that exits failed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (ReadFile(spec.log).find("Accepting new connections") != std::string::npos) return;
    int status = 0;
    // WNOHANG returns 0 while stunnel still runs; its pid means it has exited and is reaped.
    const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended || std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws gets no destructor call, so a stunnel that ran past the deadline
      // must be killed and reaped here.
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
      throw std::runtime_error("stunnel did not start: " + ReadFile(spec.log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TlsFront::~TlsFront() {
  // kill with pid -1 would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Waits again when a signal interrupts it, so stunnel has ended before dir_, destroyed after
  // this body, goes.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Uses the enum value as index, so kAllLeaves must list the leaves in the enum's order.
int TlsFront::port(Leaf leaf) const { return ports_[static_cast<int>(leaf)]; }

}  // namespace testsite
