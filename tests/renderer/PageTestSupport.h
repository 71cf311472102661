#pragma once
// The page commands on a real headless Chromium against the test site: the browser
// object of the download window (so -13 answers end in real clicks) with the
// renderer's page commands, and a channel straight to the browser for the exact reply
// texts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "db/TextUtil.h"
#include "platform/Paths.h"
#include "renderer/PageCommandSet.h"
#include "tests/downloadwindow/BrowserSupport.h"
#include "tests/site/TestSite.h"
#include "tests/support/TempDir.h"

namespace pgtest {

inline std::string HelperScript() {
  std::string text;
  const auto path = platform::ResourceDir() / "page-helper.js";
  if (ReadFileToString(text, path.string()) != 0) throw std::runtime_error("cannot read " + path.string());
  return text;
}

inline std::string Fields(std::initializer_list<std::string> fields, char sep = '\x04') {
  std::string out;
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out.push_back(sep);
    first = false;
    out += f;
  }
  return out;
}

// A page channel straight on the browser's DevTools client (30 s per call).
class DirectChannel final : public browser::PageChannel {
 public:
  explicit DirectChannel(browser::Chromium& chromium) : chromium_(chromium) {}
  const browser::FrameRegistry& frames() const override { return chromium_.frames(); }
  nlohmann::json Call(std::string_view method, nlohmann::json params, std::string_view session) override {
    ++calls;
    return chromium_.client().Call(method, std::move(params), session, std::chrono::seconds(30));
  }
  int calls = 0;

 private:
  browser::Chromium& chromium_;
};

struct PageFixture {
  explicit PageFixture(bool outOfProcessFrames = true, std::vector<std::string> secrets = {},
                       std::chrono::milliseconds commandBudget = std::chrono::seconds(30))
      : commands(HelperScript(), std::move(secrets)) {
    site.start();
    dlwintest::BrowserSetup setup(dir.path());
    setup.outOfProcessFrames = outOfProcessFrames;
    setup.options.commandBudget = commandBudget;
    browser = dlwintest::StartBrowser(setup, commands);
    channel = std::make_unique<DirectChannel>(browser->chromium());
  }
  ~PageFixture() { site.stop(); }

  dlwin::ZemboBrowserCef& b() { return *browser; }
  browser::FrameRegistry& frames() { return browser->chromium().frames(); }

  // Loads a page of the site (a path) and waits for it.
  void Go(const std::string& path) {
    ASSERT_EQ(b().Navigate(site.url(path)).code, 0) << path;
  }
  // The exact reply text of a command on the browser object's current frame (or `frame`).
  std::string Raw(int code, const std::string& argument, std::string frame = {}) {
    if (frame.empty()) frame = b().CurrentFrame();
    return commands.Run(code, argument, frame, *channel);
  }
  nlohmann::json Eval(const std::string& expression, const std::string& frameId = {}) {
    return dlwintest::Eval(b(), expression, frameId);
  }
  // The same in the page functions' world (what the page's own script cannot reach).
  nlohmann::json EvalInWorld(const std::string& expression, const std::string& frameId = {}) {
    return dlwintest::Eval(b(), expression, frameId, true);
  }
  // The frame whose URL contains `part`; empty when none.
  std::string FrameWhose(const std::string& part) {
    for (const auto& f : frames().Frames()) {
      if (f.url.find(part) != std::string::npos) return f.id;
    }
    return {};
  }

  testsupport::TempDir dir;
  testsite::TestSite site;
  renderer::ZemboBrowserCefRenderer commands;
  std::unique_ptr<dlwin::ZemboBrowserCef> browser;
  std::unique_ptr<DirectChannel> channel;
};

}  // namespace pgtest
