#include "browser/ChromiumArgs.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using browser::BrowserJobSettings;
using browser::BuildChromiumSwitches;
using browser::ChromiumSwitches;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kProfile = "/data/profiles/5";

BrowserJobSettings Hidden() {
  BrowserJobSettings s;
  s.chromeMajor = 156;
  s.euid = 1000;
  return s;
}

// Every argument that starts with "--<name>" followed by "=" or the end.
std::vector<std::string> Switch(const ChromiumSwitches& out, const std::string& name) {
  std::vector<std::string> found;
  const std::string prefix = "--" + name;
  for (const auto& arg : out.args) {
    if (arg == prefix || arg.rfind(prefix + "=", 0) == 0) found.push_back(arg);
  }
  return found;
}

bool AnyNoteContains(const ChromiumSwitches& out, const std::string& text) {
  return std::any_of(out.notes.begin(), out.notes.end(),
                     [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

TEST(ChromiumArgs, AlwaysSwitchesAndHiddenMode) {
  const auto out = BuildChromiumSwitches(Hidden(), kProfile);
  for (const char* sw : {"--remote-debugging-pipe", "--user-data-dir=/data/profiles/5",
                         "--no-first-run", "--no-default-browser-check",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-auto-reload", "--disable-sync", "--password-store=basic", "--headless",
                         "--window-size=2000,2000", "--disable-remote-fonts", "--disable-webgl",
                         "--disable-gpu", "--disable-software-rasterizer", "--disable-extensions",
                         "--disk-cache-size=8388608"}) {
    EXPECT_THAT(out.args, Contains(std::string(sw)));
  }
  EXPECT_THAT(out.args, Contains("--user-agent=Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 "
                                 "(KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36"));
  EXPECT_THAT(Switch(out, "blink-settings"),
              ::testing::ElementsAre("--blink-settings=defaultTextEncodingName=UTF-8,imagesEnabled=false"));
  EXPECT_THAT(Switch(out, "disable-blink-features"),
              ::testing::ElementsAre("--disable-blink-features=AutomationControlled"));
  // Never a debugging port, never web security off by default, no sandbox change; site
  // isolation and out-of-renderer CORS keep the browser's defaults: the features a hidden
  // job goes without are others.
  for (const char* name : {"remote-debugging-port", "disable-web-security", "no-sandbox",
                           "proxy-server", "enable-logging", "window-name",
                           "disable-site-isolation-trials", "in-process-gpu", "single-process",
                           "renderer-process-limit", "process-per-tab"}) {
    EXPECT_TRUE(Switch(out, name).empty()) << name;
  }
  EXPECT_THAT(Switch(out, "disable-features"),
              ::testing::ElementsAre("--disable-features=NetworkTimeServiceQuerying,SpareRendererForSitePerProcess,"
                                     "BackForwardCache,OptimizationHints,MediaRouter,Translate,WebUIOmniboxPopup,"
                                     "WebUIOmniboxAimPopup"));
  EXPECT_THAT(Switch(out, "enable-features"), ::testing::ElementsAre("--enable-features=NetworkServiceInProcess2"));
}

TEST(ChromiumArgs, WindowModesAndLogging) {
  struct Case {
    bool open, showWork, log;
    std::vector<std::string> present, absent;
  } cases[] = {
      {true, false, false,
       {"--window-name=Shop A"},
       {"--headless", "--disable-webgl", "--disable-remote-fonts", "--enable-logging=stderr", "--disable-extensions",
        "--disable-software-rasterizer"}},
      {false, true, false,
       {"--disable-webgl", "--enable-logging=stderr", "--log-level=0"},
       {"--headless", "--window-size=2000,2000", "--window-name=Shop A", "--disable-extensions",
        "--disable-software-rasterizer"}},
      {false, false, true,
       {"--headless", "--enable-logging=stderr", "--log-level=1"},
       {"--log-level=0"}},
  };
  for (const auto& c : cases) {
    BrowserJobSettings s = Hidden();
    s.open = c.open;
    s.showWork = c.showWork;
    s.log = c.log;
    s.accountName = "Shop A";
    const auto out = BuildChromiumSwitches(s, kProfile);
    SCOPED_TRACE(::testing::Message() << "open " << c.open << " showWork " << c.showWork);
    for (const auto& sw : c.present) EXPECT_THAT(out.args, Contains(sw));
    for (const auto& sw : c.absent) EXPECT_THAT(out.args, Not(Contains(sw)));
    // Only the hidden browser has a size of its own; windows get the system's default.
    EXPECT_EQ(Switch(out, "window-size").empty(), c.open || c.showWork);
    // Only a hidden job needs the user agent that hides the headless browser.
    EXPECT_EQ(Switch(out, "user-agent").empty(), c.open || c.showWork);
    // A window keeps the browser's own process layout.
    EXPECT_EQ(Switch(out, "enable-features").empty(), c.open || c.showWork);
    // The user's window goes without the switch that only serves unattended jobs (the
    // browser shows a bar about it).
    EXPECT_EQ(Switch(out, "disable-blink-features").empty(), c.open);
    // Every job's browser keeps its own calls to its maker's services off the network.
    for (const char* sw : {"--gaia-url=http://127.0.0.1:9", "--component-updater=url-source=http://127.0.0.1:9"})
      EXPECT_THAT(out.args, Contains(sw));
    EXPECT_THAT(Switch(out, "disable-features"), ::testing::ElementsAre(::testing::StartsWith(
                                                     "--disable-features=NetworkTimeServiceQuerying")));
  }
  // The visible window keeps images.
  BrowserJobSettings open = Hidden();
  open.open = true;
  EXPECT_THAT(Switch(BuildChromiumSwitches(open, kProfile), "blink-settings"),
              ::testing::ElementsAre("--blink-settings=defaultTextEncodingName=UTF-8"));
}

TEST(ChromiumArgs, MemoryCeiling) {
  BrowserJobSettings s = Hidden();
  EXPECT_TRUE(Switch(BuildChromiumSwitches(s, kProfile), "js-flags").empty());
  s.memoryLimitMb = 1536;
  EXPECT_THAT(Switch(BuildChromiumSwitches(s, kProfile), "js-flags"),
              ::testing::ElementsAre("--js-flags=--max-old-space-size=1536"));
  EXPECT_EQ(browser::JobMemoryLimitMb(0), 1536);
  EXPECT_EQ(browser::JobMemoryLimitMb(-5), 1536);
  EXPECT_EQ(browser::JobMemoryLimitMb(800), 800);
}

TEST(ChromiumArgs, SandboxOnlyOffForRoot) {
  BrowserJobSettings s = Hidden();
  EXPECT_TRUE(Switch(BuildChromiumSwitches(s, kProfile), "no-sandbox").empty());
  s.euid = 0;
  EXPECT_THAT(BuildChromiumSwitches(s, kProfile).args, Contains("--no-sandbox"));
}

TEST(ChromiumArgs, ProgramOptions) {
  BrowserJobSettings s = Hidden();
  s.userAgent = "Agent/1.0";
  s.images = true;
  s.remoteFonts = true;
  const auto out = BuildChromiumSwitches(s, kProfile);
  EXPECT_THAT(Switch(out, "user-agent"), ::testing::ElementsAre("--user-agent=Agent/1.0"));
  EXPECT_THAT(Switch(out, "blink-settings"),
              ::testing::ElementsAre("--blink-settings=defaultTextEncodingName=UTF-8"));
  EXPECT_TRUE(Switch(out, "disable-remote-fonts").empty());
  EXPECT_THAT(out.args, Contains("--disable-webgl"));
}

TEST(ChromiumArgs, DefinitionSwitchesPassTheAllowList) {
  struct Case {
    std::string chroptset, chroptdel;
    std::vector<std::string> present, absent;
    std::string note;  // expected in the notes when not empty
  } cases[] = {
      // Two tokens: a value and a presence switch.
      {"--lang=de mute-audio", "", {"--lang=de", "--mute-audio"}, {}, ""},
      // Merged into the one switch Chromium reads.
      {"--disable-features=Foo", "",
       {"--disable-features=NetworkTimeServiceQuerying,SpareRendererForSitePerProcess,BackForwardCache,"
        "OptimizationHints,MediaRouter,"
        "Translate,WebUIOmniboxPopup,WebUIOmniboxAimPopup,Foo"},
       {}, ""},
      {"--enable-features=Foo,NetworkServiceInProcess2", "", {"--enable-features=NetworkServiceInProcess2,Foo"}, {}, ""},
      {"--blink-settings=imagesEnabled=true,scriptEnabled=true", "",
       {"--blink-settings=defaultTextEncodingName=UTF-8,imagesEnabled=true,scriptEnabled=true"}, {}, ""},
      {"--disable-blink-features=Foo --enable-blink-features=Bar", "",
       {"--disable-blink-features=AutomationControlled,Foo", "--enable-blink-features=Bar"}, {}, ""},
      // Switches that run commands or weaken the browser never pass.
      {"--renderer-cmd-prefix=x", "", {}, {"--renderer-cmd-prefix=x"}, "renderer-cmd-prefix"},
      {"--remote-debugging-port=9222 --user-data-dir=/tmp/x --no-sandbox --headless=old", "",
       {"--remote-debugging-pipe", "--user-data-dir=/data/profiles/5", "--headless"},
       {"--remote-debugging-port=9222", "--user-data-dir=/tmp/x", "--no-sandbox", "--headless=old"},
       "remote-debugging-port"},
      {"--proxy-server=evil:1 --host-resolver-rules=x --ignore-certificate-errors --load-extension=/e",
       "", {}, {"--proxy-server=evil:1", "--host-resolver-rules=x", "--ignore-certificate-errors",
                "--load-extension=/e"}, "proxy-server"},
      // "false" and "0" mean "leave it out"; the switch would still act with any value.
      {"disable-web-security=false", "", {}, {"--disable-web-security", "--disable-web-security=false"}, ""},
      {"--disable-gpu=0", "", {}, {"--disable-gpu", "--disable-gpu=0", "--disable-software-rasterizer"}, ""},
      {"--disable-web-security=true", "", {"--disable-web-security"}, {}, "web security is off"},
      {"--disable-site-isolation-trials", "", {"--disable-site-isolation-trials"}, {}, ""},
      // A later token replaces an earlier one.
      {"--lang=de --lang=fr", "", {"--lang=fr"}, {"--lang=de"}, ""},
      // Removing defaults; a one-character token is ignored (and noted), not fatal.
      // Without --disable-gpu the program wants the GPU, and the software rasterizer stays
      // as its fallback.
      {"", "--disable-gpu", {}, {"--disable-gpu", "--disable-software-rasterizer"}, ""},
      {"", "--disable-software-rasterizer", {"--disable-gpu"}, {"--disable-software-rasterizer"}, ""},
      {"", "--disable-features x", {}, {}, "\"x\" ignored"},
      // chroptdel cannot remove the switches every job needs.
      {"", "--remote-debugging-pipe --headless --disable-blink-features",
       {"--remote-debugging-pipe", "--headless", "--disable-blink-features=AutomationControlled"}, {}, ""},
  };
  for (const auto& c : cases) {
    BrowserJobSettings s = Hidden();
    s.chroptset = c.chroptset;
    s.chroptdel = c.chroptdel;
    const auto out = BuildChromiumSwitches(s, kProfile);
    SCOPED_TRACE("set \"" + c.chroptset + "\" del \"" + c.chroptdel + "\"");
    for (const auto& sw : c.present) EXPECT_THAT(out.args, Contains(sw));
    for (const auto& sw : c.absent) EXPECT_THAT(out.args, Not(Contains(sw)));
    if (!c.note.empty()) {
      EXPECT_TRUE(AnyNoteContains(out, c.note));
    }
    // Each single-valued switch appears once.
    for (const char* name : {"blink-settings", "enable-features", "disable-features",
                             "enable-blink-features", "disable-blink-features", "lang"}) {
      EXPECT_LE(Switch(out, name).size(), 1u) << name;
    }
  }
}

TEST(ChromiumArgs, Proxy) {
  struct Case {
    std::string address, server, user, password;
  } cases[] = {
      {"", "", "", ""},
      {"Direct", "direct://", "", ""},
      {"http://u%40x:p@10.0.0.1:3128", "10.0.0.1:3128", "u@x", "p"},
      {"http://10.0.0.1", "10.0.0.1:80", "", ""},
      {"10.0.0.1:3128", "10.0.0.1:3128", "", ""},
      {"https://proxy.example:8443/path", "https://proxy.example:8443", "", ""},
      {"https://proxy.example", "https://proxy.example:443", "", ""},
      // The browser's SOCKS5 proxy looks names up itself; "socks" is SOCKS4.
      {"socks5://h", "socks5://h:1080", "", ""},
      {"SOCKS4://h:1081", "socks4://h:1081", "", ""},
      {"socks://h", "socks://h:1080", "", ""},
      {"http://[2001:db8::1]:8080", "[2001:db8::1]:8080", "", ""},
      {"socks5://[::1]", "socks5://[::1]:1080", "", ""},
      {"http://agent7:p%3Aq@h:1", "h:1", "agent7", "p:q"},
  };
  for (const auto& c : cases) {
    BrowserJobSettings s = Hidden();
    s.proxy = c.address;
    const auto out = BuildChromiumSwitches(s, kProfile);
    SCOPED_TRACE(c.address);
    if (c.server.empty()) {
      EXPECT_TRUE(Switch(out, "proxy-server").empty());
    } else {
      EXPECT_THAT(Switch(out, "proxy-server"), ::testing::ElementsAre("--proxy-server=" + c.server));
    }
    EXPECT_EQ(out.proxyUser, c.user);
    EXPECT_EQ(out.proxyPassword, c.password);
    // The credentials never appear on the command line (visible in ps).
    for (const auto& arg : out.args) {
      if (!c.user.empty()) {
        EXPECT_THAT(arg, Not(HasSubstr(c.user)));
      }
      if (!c.password.empty()) {
        EXPECT_THAT(arg, Not(HasSubstr("=" + c.password)));
      }
    }
  }
}

TEST(ChromiumArgs, UnusableProxyIsAnErrorNotADirectConnection) {
  for (const char* address : {"http://", "http://h:99999", "http://h:12x", "ftp://h:21",
                              "http://[::1", "http://user:pw@:80",
                              // user information needs a password after a ":"
                              "http://alice@h:3128", "http://alice:@h:3128"}) {
    BrowserJobSettings s = Hidden();
    s.proxy = address;
    EXPECT_THROW(BuildChromiumSwitches(s, kProfile), std::invalid_argument) << address;
  }
}

TEST(ChromiumArgs, GetGroupProxyUrl) {
  const std::string setting = "3\thttp://p3:1\r\n7\t\r\n9\tsocks5://p9\r\n";
  const std::string withAll = setting + "-1\thttp://all:8080\r\n";
  struct Case {
    const std::string* setting;
    std::vector<std::int64_t> groups;
    std::string expected;
  } cases[] = {
      {&setting, {9, 3}, "socks5://p9"},  // the first group by name that has one
      {&setting, {7, 3}, "http://p3:1"},  // an empty entry counts as none
      {&setting, {5}, ""},
      {&withAll, {5}, "http://all:8080"},
      {&withAll, {}, "http://all:8080"},  // group -1 alone serves every account
      {&withAll, {3}, "http://p3:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser::GetGroupProxyUrl(*c.setting, c.groups), c.expected);
  }
}

TEST(ChromiumArgs, CacheParameter) {
  struct Case {
    const char* cache;
    bool account, cookies;
  } cases[] = {{"1", true, false}, {"2", true, true}, {"3", false, false},
               {"", false, false}, {" 1", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(browser::UsesAccountProfile(c.cache), c.account) << c.cache;
    EXPECT_EQ(browser::PersistsSessionCookies(c.cache), c.cookies) << c.cache;
  }
}

}  // namespace
