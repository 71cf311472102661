#include "browser/ChromiumArgs.h"

#include "db/TextUtil.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

namespace browser {
namespace {

// The omnibox popups are pages of the browser's own interface, each preloaded into a
// renderer of its own; a hidden browser has no omnibox to show them.
constexpr const char* kHiddenJobDisabledFeatures =
    "SpareRendererForSitePerProcess,BackForwardCache,OptimizationHints,MediaRouter,Translate,"
    "WebUIOmniboxPopup,WebUIOmniboxAimPopup";

// An address on a port the browser never connects to (net::ERR_UNSAFE_PORT).
constexpr const char* kRefusedAddress = "http://127.0.0.1:9";

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  const std::string_view ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string> SplitSpaces(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const auto sp = s.find(' ', pos);
    const auto end = sp == std::string_view::npos ? s.size() : sp;
    if (end > pos) out.emplace_back(s.substr(pos, end - pos));
    if (sp == std::string_view::npos) break;
    pos = sp + 1;
  }
  return out;
}

[[noreturn]] void BadProxy(std::string_view why) {
  throw std::invalid_argument("invalid proxy address: " + std::string(why));
}

// Switches a program definition may add, and whether each carries a value.
enum class Kind { Presence, Valued, Merged };
const std::map<std::string, Kind, std::less<>>& AllowedSwitches() {
  static const std::map<std::string, Kind, std::less<>> allowed = {
      {"lang", Kind::Valued},
      {"mute-audio", Kind::Presence},
      {"disable-gpu", Kind::Presence},
      {"disable-site-isolation-trials", Kind::Presence},
      {"disable-web-security", Kind::Presence},
      {"blink-settings", Kind::Merged},
      {"enable-features", Kind::Merged},
      {"disable-features", Kind::Merged},
      {"enable-blink-features", Kind::Merged},
      {"disable-blink-features", Kind::Merged},
      {"proxy-bypass-list", Kind::Valued},
      {"autoplay-policy", Kind::Valued},
      {"force-device-scale-factor", Kind::Valued},
  };
  return allowed;
}

// A comma-separated list switch that Chromium reads only once: every contribution
// goes into one value. Blink settings are "key=value" and a later key replaces an
// earlier one in place; feature names are kept once each.
class MergedList {
 public:
  explicit MergedList(bool byKey) : byKey_(byKey) {}
  void Add(std::string_view list) {
    std::size_t pos = 0;
    while (pos <= list.size()) {
      const auto comma = list.find(',', pos);
      const auto end = comma == std::string_view::npos ? list.size() : comma;
      const std::string item(Trim(list.substr(pos, end - pos)));
      if (!item.empty()) AddItem(item);
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
  }
  bool empty() const { return items_.empty(); }
  std::string Joined() const {
    std::string out;
    for (const auto& item : items_) {
      if (!out.empty()) out += ',';
      out += item;
    }
    return out;
  }

 private:
  void AddItem(const std::string& item) {
    const std::string key = byKey_ ? item.substr(0, item.find('=')) : item;
    for (auto& existing : items_) {
      const std::string existingKey = byKey_ ? existing.substr(0, existing.find('=')) : existing;
      if (existingKey == key) {
        existing = item;
        return;
      }
    }
    items_.push_back(item);
  }
  bool byKey_;
  std::vector<std::string> items_;
};

}  // namespace

std::string GetGroupProxyUrl(std::string_view setting158,
                              const std::vector<std::int64_t>& groupIdsByName) {
  const auto list = ParseIdTextList(setting158);
  for (const std::int64_t group : groupIdsByName) {
    const auto it = list.find(group);
    if (it != list.end() && !it->second.empty()) return it->second;
  }
  const auto all = list.find(-1);
  return all == list.end() ? std::string() : all->second;
}

std::int64_t JobMemoryLimitMb(std::int64_t setting) { return setting > 0 ? setting : kDefaultJobMemoryLimitMb; }

bool UsesAccountProfile(std::string_view cache) { return cache == "1" || cache == "2"; }
bool PersistsSessionCookies(std::string_view cache) { return cache == "2"; }

std::string DefaultUserAgent(int chromeMajor) {
  return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
         std::to_string(chromeMajor) + ".0.0.0 Safari/537.36";
}

ProxySetting ParseProxyAddress(std::string_view address) {
  ProxySetting proxy;
  const std::string_view text = Trim(address);
  if (text.empty()) return proxy;
  const std::string lower = AsciiLower(text);
  if (lower == "direct" || lower == "direct://") {
    proxy.server = "direct://";
    return proxy;
  }

  // Scheme: kept where Chromium needs it to pick the protocol; a bare "host:port"
  // means an HTTP proxy.
  std::string scheme = "http";
  std::string_view rest = text;
  if (const auto sep = text.find("://"); sep != std::string_view::npos) {
    scheme = AsciiLower(text.substr(0, sep));
    rest = text.substr(sep + 3);
  }
  std::string prefix;
  int defaultPort = 0;
  if (scheme == "http") {
    defaultPort = 80;
  } else if (scheme == "https") {
    prefix = "https://";
    defaultPort = 443;
  } else if (scheme == "socks" || scheme == "socks4" || scheme == "socks5") {
    prefix = scheme + "://";
    defaultPort = 1080;
  } else {
    BadProxy("unknown scheme \"" + scheme + "\"");
  }

  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = userInfo.find(':');
    if (colon == std::string_view::npos || colon + 1 == userInfo.size()) {
      BadProxy("user information without a password");
    }
    proxy.user = PercentDecode(userInfo.substr(0, colon));
    proxy.password = PercentDecode(userInfo.substr(colon + 1));
  }

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) BadProxy("unclosed IPv6 host");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') BadProxy("text after the IPv6 host");
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty() || host == "[]") BadProxy("no host");

  int portNumber = defaultPort;
  if (!port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (ec != std::errc() || end != port.data() + port.size() || portNumber < 1 ||
        portNumber > 65535 || port.front() == '+' || port.front() == '-') {
      BadProxy("bad port \"" + std::string(port) + "\"");
    }
  }
  proxy.server = prefix + std::string(host) + ":" + std::to_string(portNumber);
  return proxy;
}

ChromiumSwitches BuildChromiumSwitches(const BrowserJobSettings& s, const std::string& profileDir) {
  ChromiumSwitches out;
  auto& args = out.args;

  args.push_back("--remote-debugging-pipe");
  args.push_back("--user-data-dir=" + profileDir);
  // Without --disable-auto-reload the browser's error page loads a failed address again
  // by itself a second later: a report refused once would reach the site twice.
  for (const char* sw : {"--no-first-run", "--no-default-browser-check",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-auto-reload", "--disable-sync", "--password-store=basic"}) {
    args.push_back(sw);
  }
  // A job's browser talks to its program's sites only. Its own calls that the switches
  // above leave (the accounts it is signed in to, an on-demand component, the network
  // time) go to a port the browser refuses before any lookup, connection or proxy, or
  // are not made.
  args.push_back(std::string("--gaia-url=") + kRefusedAddress);
  args.push_back(std::string("--component-updater=url-source=") + kRefusedAddress);
  if (!s.languages.empty()) args.push_back("--accept-lang=" + s.languages);

  const bool hidden = !s.open && !s.showWork;
  if (hidden) {
    args.push_back("--headless");
    args.push_back("--window-size=2000,2000");
  } else if (s.open) {
    // The user's window: the system's default size and place.
    args.push_back("--window-name=" + s.accountName);
  }
  // Chromium refuses to start as root with its sandbox; everyone else keeps it.
  if (s.euid == 0) args.push_back("--no-sandbox");

  if (!s.userAgent.empty()) {
    args.push_back("--user-agent=" + s.userAgent);
  } else if (hidden) {
    args.push_back("--user-agent=" + DefaultUserAgent(s.chromeMajor));
  }

  MergedList blinkSettings(true);
  MergedList enableFeatures(false), disableFeatures(false);
  disableFeatures.Add("NetworkTimeServiceQuerying");
  MergedList enableBlinkFeatures(false), disableBlinkFeatures(false);
  // A page without a charset decodes as UTF-8, not windows-1252.
  blinkSettings.Add("defaultTextEncodingName=UTF-8");
  if (!s.open) {
    // Keeps a job's page from telling an automated browser; the user's own window goes
    // without it (the browser would show its bar about an unsupported switch there).
    disableBlinkFeatures.Add("AutomationControlled");
    if (!s.images) blinkSettings.Add("imagesEnabled=false");
    if (!s.remoteFonts) args.push_back("--disable-remote-fonts");
    args.push_back("--disable-webgl");
  }
  if (hidden) {
    // What a hidden job does not need, for its memory: extensions and their apps, a
    // renderer kept ready for another site, pages kept for going back, the services
    // and the omnibox of a user's browser; a small disk cache. Sandbox and site
    // isolation stay.
    for (const char* sw : {"--disable-extensions", "--disable-component-extensions-with-background-pages",
                           "--disable-default-apps", "--disk-cache-size=8388608"}) {
      args.push_back(sw);
    }
    disableFeatures.Add(kHiddenJobDisabledFeatures);
    // The network service runs without a sandbox on Linux (with the browser's rights
    // either way): inside the browser process it costs no process of its own.
    enableFeatures.Add("NetworkServiceInProcess2");
  }
  // A renderer whose script heap passes the job's ceiling ends (the page crashes).
  if (s.memoryLimitMb > 0) args.push_back("--js-flags=--max-old-space-size=" + std::to_string(s.memoryLimitMb));
  if (s.showWork) {
    args.push_back("--enable-logging=stderr");
    args.push_back("--log-level=0");
  } else if (s.log) {
    args.push_back("--enable-logging=stderr");
    args.push_back("--log-level=1");
  }

  const ProxySetting proxy = ParseProxyAddress(s.proxy);
  if (!proxy.server.empty()) args.push_back("--proxy-server=" + proxy.server);
  out.proxyUser = proxy.user;
  out.proxyPassword = proxy.password;

  // Switches from the definition: later tokens replace earlier ones.
  std::map<std::string, std::string> program;
  for (const std::string& token : SplitSpaces(s.chroptset)) {
    const auto eq = token.find('=');
    std::string name = token.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
    if (name.rfind("--", 0) == 0) name.erase(0, 2);
    program[name] = value;
  }
  std::vector<std::string> removed;
  for (const std::string& token : SplitSpaces(s.chroptdel)) {
    if (token.size() < 2) {
      out.notes.push_back("@@chroptdel: token \"" + token + "\" ignored");
      continue;
    }
    removed.push_back(token.substr(2));
  }
  const auto isRemoved = [&](std::string_view name) {
    return std::find(removed.begin(), removed.end(), name) != removed.end();
  };

  // Defaults, unless removed or already set by the program.
  std::map<std::string, std::string> single;
  if (!isRemoved("disable-gpu") && !program.count("disable-gpu")) single["disable-gpu"] = "";

  const auto& allowed = AllowedSwitches();
  for (const auto& [name, value] : program) {
    const auto it = allowed.find(name);
    if (it == allowed.end()) {
      out.notes.push_back("@@chroptset: switch \"" + name + "\" is not allowed and was dropped");
      continue;
    }
    switch (it->second) {
      case Kind::Presence:
        // "--x=false" would still switch x on; the program means "leave it out".
        if (value == "false" || value == "0") {
          single.erase(name);
        } else {
          single[name] = "";
        }
        break;
      case Kind::Valued:
        single[name] = value;
        break;
      case Kind::Merged:
        if (name == "blink-settings") blinkSettings.Add(value);
        if (name == "enable-features") enableFeatures.Add(value);
        if (name == "disable-features") disableFeatures.Add(value);
        if (name == "enable-blink-features") enableBlinkFeatures.Add(value);
        if (name == "disable-blink-features") disableBlinkFeatures.Add(value);
        break;
    }
  }
  // Without the GPU, WebGL is what the software rasterizer is loaded for; a hidden job
  // composites in software without it.
  if (hidden && single.count("disable-gpu") && !isRemoved("disable-software-rasterizer"))
    single["disable-software-rasterizer"] = "";
  if (single.count("disable-web-security")) {
    if (s.open) {
      single.erase("disable-web-security");
      out.notes.push_back("@@chroptset: disable-web-security dropped: never in a window the user browses in");
    } else {
      out.notes.push_back("@@chroptset: web security is off for this job (disable-web-security)");
    }
  }
  for (const auto& [name, value] : single) {
    args.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  }
  const std::pair<const char*, const MergedList*> merged[] = {
      {"--blink-settings=", &blinkSettings},
      {"--enable-features=", &enableFeatures},
      {"--disable-features=", &disableFeatures},
      {"--enable-blink-features=", &enableBlinkFeatures},
      {"--disable-blink-features=", &disableBlinkFeatures},
  };
  for (const auto& [prefix, list] : merged) {
    if (!list->empty()) args.push_back(prefix + list->Joined());
  }
  return out;
}

}  // namespace browser
