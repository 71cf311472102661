#pragma once
// A browser object on a real headless Chromium for the tests: the job's switches as the
// start-up builds them, test-only host rules (no DNS leaves the machine), a HOME of its
// own (for the test CA's NSS database) and the stub page commands.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "downloadwindow/BrowserObject.h"
#include "browser/ChromiumArgs.h"
#include "tests/downloadwindow/StubPageCommands.h"

namespace dlwintest {

inline constexpr const char* kHostRules =
    "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1";

struct BrowserSetup {
  explicit BrowserSetup(std::filesystem::path d) : dir(std::move(d)) {}
  std::filesystem::path dir;       // profile and HOME go below it
  bool outOfProcessFrames = false;  // a cross-origin frame runs in a process of its own
  dlwin::BrowserObjectOptions options;
  std::string proxy;  // the group's proxy address; loopback then goes through it too
};

inline std::unique_ptr<dlwin::ZemboBrowserCef> StartBrowser(const BrowserSetup& setup,
                                                            browser::PageCommands& commands) {
  std::filesystem::create_directories(setup.dir / "profile");
  std::filesystem::create_directories(setup.dir / "home");
  browser::BrowserJobSettings settings;
  settings.chromeMajor = browser::ChromiumMajorVersion();
  settings.euid = geteuid();
  // Site isolation is on by default; a program may still turn it off.
  if (!setup.outOfProcessFrames) settings.chroptset = "--disable-site-isolation-trials";
  settings.proxy = setup.proxy;
  browser::ChromiumSwitches switches = browser::BuildChromiumSwitches(settings, (setup.dir / "profile").string());
  browser::LaunchOptions launch;
  launch.switches = switches.args;
  launch.testSwitches = {kHostRules};
  if (!setup.proxy.empty()) launch.testSwitches.push_back("--proxy-bypass-list=<-loopback>");
  launch.environment = {{"HOME", (setup.dir / "home").string()}};
  launch.netLogFolder = setup.dir;
  launch.scripts = commands.Scripts();
  launch.worldScript = commands.WorldScript();
  launch.client.log = [](std::string_view line) {
    std::fprintf(stderr, "[devtools] %.*s\n", static_cast<int>(line.size()), line.data());
  };
  dlwin::BrowserObjectOptions options = setup.options;
  options.proxyUser = switches.proxyUser;
  options.proxyPassword = switches.proxyPassword;
  if (!options.log) {
    options.log = [](std::string_view line) {
      std::fprintf(stderr, "[browser] %.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
  return std::make_unique<dlwin::ZemboBrowserCef>(std::make_unique<browser::Chromium>(launch),
                                                  commands, options);
}

// Runtime.evaluate in a frame (the main frame by default), in the document's own
// context or with `inWorld` in the program's world of the page functions; the value.
inline nlohmann::json Eval(dlwin::ZemboBrowserCef& b, const std::string& expression,
                           std::string frameId = {}, bool inWorld = false) {
  auto& frames = b.chromium().frames();
  if (frameId.empty()) frameId = frames.MainFrameId();
  const auto frame = frames.Find(frameId);
  const int context = !frame ? 0 : inWorld ? frame->worldContextId : frame->contextId;
  if (context == 0) throw std::runtime_error("no context in frame " + frameId);
  const nlohmann::json r = b.chromium().client().Call(
      "Runtime.evaluate",
      {{"expression", expression}, {"contextId", context}, {"returnByValue", true},
       {"awaitPromise", true}},
      frame->session);
  if (r.contains("exceptionDetails")) throw std::runtime_error("script failed: " + r.dump());
  return r["result"].value("value", nlohmann::json());
}

// The whole file; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The step argument of groups at character 3.
inline std::string Groups(std::initializer_list<std::string> groups) {
  std::string out;
  for (const auto& g : groups) {
    if (!out.empty()) out.push_back('\x03');
    out += g;
  }
  return out;
}

// Polls pred until it holds or the time is up (for what the page does on its own).
inline bool Eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace dlwintest
