#pragma once
// One main program per data folder. The instance files live in a private folder of
// the user ($XDG_RUNTIME_DIR/zembostats, else the data folder): "instance-<h>.lock" and
// "instance-<h>.sock", h being a hash of the canonical data folder, so programs of
// different data folders run side by side. An exclusive flock on the lock file decides
// the first start; the kernel drops it when the process dies. A second start connects
// to the socket, sends "open" and ends (main() says which it was: delivered, or nothing
// listening yet because the first has no window yet). The first start listens once its window exists and
// accepts only the text "open", only from a peer of its own user (SO_PEERCRED).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <string>

#include "app/Reactor.h"
#include "platform/Process.h"

class SingleInstance {
 public:
  enum class Role {
    kFirst,    // the lock is ours: this is the main program
    kSecond,   // another main program runs on the data folder
    kUnguarded // no private place for the lock: run without the guard
  };

  // The folder of the instance files for a data folder (created 0700 when missing);
  // empty when neither place is a private folder of this user.
  static std::filesystem::path InstanceFolder(const std::filesystem::path& dataDir);
  // "instance-" + 16 hex digits of the FNV-1a hash of the canonical data folder.
  static std::string InstanceName(const std::filesystem::path& dataDir);

  explicit SingleInstance(std::filesystem::path dataDir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role Acquire();
  // A second start: asks the first to show its window. True when "open" was delivered.
  bool SendOpen() const;

  // The first start, once its window exists: listens on the socket and calls onOpen on
  // the UI thread for every accepted "open". False when the socket cannot be made
  // (second starts then end silently).
  bool Listen(Reactor& reactor, std::function<void()> onOpen);
  // Stops listening (the window is going, and its reactor with it); the socket file is
  // removed, so later starts find nothing listening.
  void StopListening();

  const std::filesystem::path& socketPath() const { return socket_; }

 private:
  struct Connection;
  void OnAccept();
  void OnConnectionReadable(std::uint64_t id);

  std::filesystem::path dataDir_;
  std::filesystem::path lock_;
  std::filesystem::path socket_;
  platform::UniqueFd lockFd_;
  platform::UniqueFd listenFd_;
  Reactor* reactor_ = nullptr;
  Reactor::Handle listenWatch_;
  std::function<void()> onOpen_;
  std::list<Connection> connections_;
  std::uint64_t nextConnection_ = 1;
};
