/*
 * Lets one process per data folder be the main program and lets later starts ask it to show
 * itself. The constructor fixes the lock and socket paths, and Acquire must come next, because
 * Listen refuses to work without the lock. A second start calls SendOpen and closes its end; in
 * the first, OnAccept registers the connection with the reactor and OnConnectionReadable collects
 * the text until that close. The lock stays held after StopListening, which removes only the
 * socket.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/DataPaths.h"

namespace {

constexpr std::string_view kOpen = "open";
constexpr std::size_t kMaxConnections = 8;

// A folder we may keep the instance files in: a real folder of ours, mode 0700.
bool IsPrivateFolder(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test. Mode 0750
  // fails as well, since 0750 & 077 is 050.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path needs room for its terminating zero: a sun_path of 108 bytes takes at most 107
  // characters. A longer path is refused, not cut.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

struct SingleInstance::Connection {
  std::uint64_t id = 0;
  platform::UniqueFd fd;
  std::string text;
  bool trusted = false;
  Reactor::Handle watch;
};

std::filesystem::path SingleInstance::InstanceFolder(const std::filesystem::path& dataDir) {
  std::error_code ec;
  if (const std::filesystem::path dir = platform::RuntimeDir(); !dir.empty()) {
    // The parent is checked before anything is created in it, and the folder itself again
    // afterwards.
    if (IsPrivateFolder(dir.parent_path()) && platform::EnsurePrivateDir(dir, ec) && IsPrivateFolder(dir))
      return dir;
  }
  if (platform::EnsurePrivateDir(dataDir, ec) && IsPrivateFolder(dataDir)) return dataDir;
  return {};
}

std::string SingleInstance::InstanceName(const std::filesystem::path& dataDir) {
  std::error_code ec;
  // Different spellings of one folder, such as "/a/../b" and "/b", must give the same name, or two
  // programs would take different locks.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(dataDir, ec);
  if (ec) canonical = dataDir;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : canonical.string()) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "instance-%016llx", static_cast<unsigned long long>(hash));
  return buf;
}

SingleInstance::SingleInstance(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {
  const std::filesystem::path folder = InstanceFolder(dataDir_);
  if (!folder.empty()) {
    const std::string name = InstanceName(dataDir_);
    lock_ = folder / (name + ".lock");
    socket_ = folder / (name + ".sock");
  }
}

SingleInstance::~SingleInstance() { StopListening(); }

void SingleInstance::StopListening() {
  listenWatch_.Reset();
  connections_.clear();
  // Only the instance that listens removes the socket file; the destructor of a second start must
  // leave the first one's socket in place. This has to come before listenFd_ is reset.
  if (listenFd_.valid()) ::unlink(socket_.c_str());
  listenFd_.Reset();
  reactor_ = nullptr;
  onOpen_ = nullptr;
}

SingleInstance::Role SingleInstance::Acquire() {
  if (lock_.empty()) return Role::kUnguarded;
  // O_CLOEXEC keeps the descriptor, and the lock with it, out of programs started with exec. The
  // file is not deleted later: a new file under the same name could be locked while the old one
  // still is.
  lockFd_.Reset(::open(lock_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lockFd_.valid()) return Role::kUnguarded;
  if (::flock(lockFd_.get(), LOCK_EX | LOCK_NB) == 0) return Role::kFirst;
  // Saved first, because closing the descriptor may change errno.
  const int err = errno;
  lockFd_.Reset();
  return err == EWOULDBLOCK ? Role::kSecond : Role::kUnguarded;
}

bool SingleInstance::SendOpen() const {
  sockaddr_un addr{};
  if (socket_.empty() || !MakeAddress(socket_, addr)) return false;
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  std::string_view text = kOpen;
  while (!text.empty()) {
    // A send may take only part of the text, so the rest goes round again. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool SingleInstance::Listen(Reactor& reactor, std::function<void()> onOpen) {
  sockaddr_un addr{};
  if (!lockFd_.valid() || !MakeAddress(socket_, addr)) return false;
  // We hold the lock: a socket file left by a dead instance is stale.
  ::unlink(socket_.c_str());
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return false;
  // bind creates the socket file with the process's umask, so group and others get no access. The
  // umask applies to the whole process and is put back right after.
  const mode_t old = ::umask(077);
  const bool bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound || ::listen(fd.get(), 8) != 0) return false;
  listenFd_ = std::move(fd);
  reactor_ = &reactor;
  onOpen_ = std::move(onOpen);
  listenWatch_ = reactor.WatchReadable(listenFd_.get(), [this] { OnAccept(); });
  return true;
}

void SingleInstance::OnAccept() {
  // Takes every waiting connection; the socket does not block, so accept4 fails once none is left.
  for (;;) {
    platform::UniqueFd fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) return;
    if (connections_.size() >= kMaxConnections) continue;  // closed at once
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool trusted = ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                         cred.uid == ::getuid();
    if (!trusted) continue;
    Connection& c = connections_.emplace_back();
    c.id = nextConnection_++;
    c.fd = std::move(fd);
    c.trusted = true;
    // The callback keeps the id, not a pointer: ids are counted upwards, so a late event of an
    // erased connection finds no entry.
    const std::uint64_t id = c.id;
    c.watch = reactor_->WatchReadable(c.fd.get(), [this, id] { OnConnectionReadable(id); });
  }
}

void SingleInstance::OnConnectionReadable(std::uint64_t id) {
  auto it = connections_.begin();
  while (it != connections_.end() && it->id != id) ++it;
  if (it == connections_.end()) return;
  char buf[16];
  const ssize_t n = ::read(it->fd.get(), buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n > 0) {
    it->text.append(buf, static_cast<std::size_t>(n));
    // "op" and then "en" are joined and wait for the end of the stream. "open" plus one more byte
    // is 5 characters, more than 4, and is closed without a call.
    if (it->text.size() <= kOpen.size()) return;
  }
  // End of the message (or too long, or an error): act on exactly "open" only.
  const bool open = n == 0 && it->trusted && it->text == kOpen;
  it->watch.Reset();
  connections_.erase(it);
  // Called last, from a local flag, because the connection no longer exists here.
  if (open && onOpen_) onOpen_();
}
