#pragma once
// The Chromium command line of one job, as a pure function of the job's switches,
// the download program's browser options, the program parameters, the proxy of the
// account's group and the effective user id. Nothing here touches the system, so
// every rule is table-tested without a browser.
//
// Switches that a program definition asks for ("@@chroptset") pass an allow-list;
// everything else is dropped and noted. "disable-web-security" is noted for the job
// log and never reaches a visible window the user browses in, nor does the switch that
// hides the automation of an unattended job's page. Site isolation and
// out-of-renderer CORS stay on unless the program asks otherwise. A hidden job goes
// without what only a user's browser needs (extensions, a spare renderer, kept pages for
// going back, some services, the omnibox's preloaded pages, the software rasterizer
// while the GPU is off) and with a small disk cache, for its memory. "@@chroptdel" can
// only remove the default switches. Proxy credentials never go into argv: they come
// back separately and are only ever given to a proxy challenge.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace browser {

struct BrowserJobSettings {
  // Switches of the job process.
  bool open = false;      // zbopen: headed window for the user, titled accountName
  bool showWork = false;  // zbsw: headed window of a hidden job, browser log at level 0
  bool log = false;       // zblog: browser log at level 1
  std::string accountName;

  // Options of the download program's first line.
  std::string userAgent;  // empty: hidden jobs get the default desktop user agent
  bool images = false;
  bool remoteFonts = false;

  // Program parameters, as stored.
  std::string cache;      // "@@cache"
  std::string chroptset;  // "@@chroptset"
  std::string chroptdel;  // "@@chroptdel"

  // The proxy address of the account's group; empty for none.
  std::string proxy;

  // The browser's languages (--accept-lang: navigator.languages, and the Accept-Language
  // its network stack writes of them, "en-US" as "en-US,en;q=0.9"); empty: its own.
  std::string languages;

  int chromeMajor = 0;   // major version of the browser, for the default user agent
  unsigned euid = 1000;  // geteuid() of the controller
  // The job's memory ceiling (JobMemoryLimitMb): also the JavaScript heap limit of each
  // renderer. 0: none.
  std::int64_t memoryLimitMb = 0;
};

// Setting 164: the memory ceiling of one download job (its browser and every process
// below it), in MB. 0 or unset: 1536 MB.
inline constexpr int kSettingJobMemoryLimit = 164;
inline constexpr std::int64_t kDefaultJobMemoryLimitMb = 1536;
std::int64_t JobMemoryLimitMb(std::int64_t setting);

struct ChromiumSwitches {
  std::vector<std::string> args;  // switches in order, without the program and the URL
  std::string proxyUser;          // empty: the proxy needs no credentials
  std::string proxyPassword;
  std::vector<std::string> notes;  // lines for the job log (dropped switches, typos)
};

// The switches for a browser that keeps its profile in profileDir.
// Throws std::invalid_argument("invalid proxy address: ...") for a proxy address that
// names no usable proxy (ParseProxyAddress): running such a job
// without the proxy the user chose would be wrong, so the caller reports the failure.
ChromiumSwitches BuildChromiumSwitches(const BrowserJobSettings& settings,
                                       const std::string& profileDir);

// "@@cache" "1" or "2": the account keeps a profile in the data folder; "2" also keeps
// its session cookies from one job to the next.
bool UsesAccountProfile(std::string_view cache);
bool PersistsSessionCookies(std::string_view cache);

// The proxy of a group's proxy address. "direct" (any case) gives "direct://". The
// scheme is kept for https, socks, socks4 and socks5 ("http" and no scheme give a
// bare host:port); default ports 80, 443 and 1080; IPv6 hosts stay in brackets. The
// user information is percent-decoded. Throws std::invalid_argument("invalid proxy
// address: ...") for no host, a bad port, an unknown scheme or user information
// without a password after a ":".
struct ProxySetting {
  std::string server;  // value of --proxy-server; empty for no proxy
  std::string user;
  std::string password;
};
ProxySetting ParseProxyAddress(std::string_view address);

// The proxy address of an account from setting 158 (lines
// "<group id><TAB><address>") and the account's group ids ordered by group name: the
// address of the first of those groups that has one, else that of group -1 (all
// accounts), else empty.
std::string GetGroupProxyUrl(std::string_view setting158,
                              const std::vector<std::int64_t>& groupIdsByName);

// The user agent of a hidden job without a program user agent: the desktop browser's,
// so that the page does not see a headless browser.
std::string DefaultUserAgent(int chromeMajor);

}  // namespace browser
