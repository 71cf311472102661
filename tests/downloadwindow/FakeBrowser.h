#pragma once
// A browser object whose browser the test plays. The stand-in browser program
// (fake_chromium, "hang") is started as Chromium is; the test reopens that process's
// DevTools pipe ends (/proc/<pid>/fd/3 and 4) and answers in its place: one page target
// with its session (kSession) and main frame (kMainFrame, script context 1), every other
// call an empty result unless the test's handler answers it. The test sends the events
// of its case in the order it wants; Sync() returns once the browser object has handled
// every event sent before it.
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "downloadwindow/BrowserObject.h"
#include "platform/Process.h"
#include "tests/browser/FakePeer.h"
#include "tests/downloadwindow/BrowserSupport.h"
#include "tests/support/TempDir.h"

namespace dlwintest {

class FakeBrowser {
 public:
  static constexpr const char* kSession = "S";
  static constexpr const char* kMainFrame = "MAIN";

  // A call the test answers itself (through Reply and Event): true when it did.
  using CallHandler = std::function<bool(const nlohmann::json& call)>;

  explicit FakeBrowser(browser::PageCommands& commands) {
    player_ = std::thread([this] { Play(); });
    browser::LaunchOptions launch;
    launch.executable = ZEMBO_FAKE_CHROMIUM;
    launch.startupTimeout = kStartGuard;
    launch.environment = {{"ZEMBO_FAKE_BROWSER_MODE", "hang"},
                          {"ZEMBO_FAKE_BROWSER_REPORT", (dir_ / "report").string()}};
    launch.client.log = [](std::string_view line) {
      std::fprintf(stderr, "[devtools] %.*s\n", static_cast<int>(line.size()), line.data());
    };
    dlwin::BrowserObjectOptions options;
    options.log = launch.client.log;
    try {
      browser_ = std::make_unique<dlwin::ZemboBrowserCef>(std::make_unique<browser::Chromium>(launch), commands,
                                                          options);
    } catch (...) {
      player_.join();  // a start that failed has closed the pipe
      throw;
    }
  }
  ~FakeBrowser() {
    browser_.reset();  // Browser.close ends the stand-in; the pipe closes, and the player ends
    player_.join();
  }
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  dlwin::ZemboBrowserCef& browser() { return *browser_; }

  void SetHandler(CallHandler handler) {
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
  }
  // An event of the page's session.
  void Event(const std::string& method, const nlohmann::json& params) {
    Send({{"method", method}, {"params", params}, {"sessionId", kSession}});
  }
  void Reply(const nlohmann::json& call, const nlohmann::json& result) {
    Send({{"id", call.at("id")}, {"result", result}});
  }
  // Returns once the browser object has handled every event sent before: a posted
  // call's reply queues behind them.
  void Sync() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> handled = done->get_future();
    browser_->chromium().client().Post("Schema.getDomains", nlohmann::json::object(), {},
                                       [done](const browser::CdpReply&) { done->set_value(); });
    if (handled.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
      throw std::runtime_error("the browser object did not handle the events");
  }

  // Runtime.executionContextCreated's parameters: context `id`, the main frame's document.
  static nlohmann::json Context(int id) {
    return {{"context",
             {{"id", id}, {"origin", ""}, {"name", ""}, {"uniqueId", std::to_string(id)},
              {"auxData", {{"frameId", kMainFrame}, {"isDefault", true}, {"type", "default"}}}}}};
  }

 private:
  void Send(const nlohmann::json& message) {
    std::lock_guard lock(sendMutex_);
    if (peer_) peer_->Send(message);
  }

  // Takes over the stand-in's pipe once its report names it, then answers every call
  // until the client closes its end.
  void Play() {
    if (!Eventually([&] { return ReadText(dir_ / "report").find('\n') != std::string::npos; }, kStartGuard)) {
      std::fprintf(stderr, "the stand-in browser did not start\n");
      return;
    }
    const std::string report = ReadText(dir_ / "report");
    const pid_t pid = std::stoi(report.substr(report.find("pid ") + 4));
    // The launcher reaps it: the signal goes through a pidfd, never to a pid that may
    // name another process by then.
    pidfd_ = platform::PidfdOpen(pid);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    const int read = ::open((fds + "3").c_str(), O_RDONLY | O_CLOEXEC);
    const int write = ::open((fds + "4").c_str(), O_WRONLY | O_CLOEXEC);
    {
      std::lock_guard lock(sendMutex_);
      peer_.emplace(read, write);
    }
    while (std::optional<nlohmann::json> call = peer_->Next(std::chrono::hours(1))) {
      if (!call->contains("id")) continue;
      {
        std::lock_guard lock(handlerMutex_);
        if (handler_ && handler_(*call)) continue;
      }
      Answer(*call);
    }
  }

  // What a browser with one blank page answers.
  void Answer(const nlohmann::json& call) {
    using nlohmann::json;
    const std::string method = call.value("method", "");
    const json page = {{"targetId", "PAGE"}, {"type", "page"}, {"url", "about:blank"}};
    if (method == "Target.getTargets") {
      Reply(call, {{"targetInfos", json::array({page})}});
    } else if (method == "Target.setAutoAttach" && !call.contains("sessionId")) {
      Reply(call, json::object());
      Send({{"method", "Target.attachedToTarget"},
            {"params", {{"sessionId", kSession}, {"targetInfo", page}, {"waitingForDebugger", true}}}});
    } else if (method == "Runtime.enable") {
      Reply(call, json::object());
      Event("Runtime.executionContextCreated", Context(1));
    } else if (method == "Page.getFrameTree") {
      Reply(call, {{"frameTree", {{"frame", {{"id", kMainFrame}, {"loaderId", "L1"}, {"url", "about:blank"}}}}}});
    } else if (method == "Browser.close") {
      Reply(call, json::object());
      platform::PidfdSignal(pidfd_.get(), SIGKILL);
    } else {
      Reply(call, json::object());
    }
  }

  // Guards only: on a busy machine a start takes long.
  static constexpr std::chrono::minutes kStartGuard{5};

  testsupport::TempDir dir_;
  platform::UniqueFd pidfd_;                  // the player's
  std::mutex sendMutex_;
  std::optional<browsertest::FakePeer> peer_;  // set under sendMutex_; read by the player
  std::mutex handlerMutex_;
  CallHandler handler_;
  std::thread player_;
  std::unique_ptr<dlwin::ZemboBrowserCef> browser_;
};

}  // namespace dlwintest
