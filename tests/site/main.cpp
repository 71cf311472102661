// zembo-testsite: the test affiliate site as a program, for the demo and for tests that
// need it in another process. Prints one "<name> <value>" line per address, then
// "ready", and serves until SIGINT or SIGTERM.
//
//   zembo-testsite [--port N] [--tls] [--proxy USER:PASSWORD] [--dialogs]
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "tests/site/ForwardProxy.h"
#include "tests/site/RawSite.h"
#include "tests/site/TestSite.h"

namespace {

int Usage() {
  std::fputs("usage: zembo-testsite [--port N] [--tls] [--proxy USER:PASSWORD] [--dialogs]\n"
             "  --port N   listen on 127.0.0.1:N (0, the default, lets the system pick)\n"
             "  --tls      also serve HTTPS through stunnel with fresh test certificates\n"
             "  --proxy    also run a forward proxy that asks for these credentials\n"
             "  --dialogs  every page opens JavaScript dialogs as it loads and every 300 ms\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  testsite::SiteOptions options;
  std::string proxyCredentials;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      const char* v = argv[++i];
      auto [end, ec] = std::from_chars(v, v + std::strlen(v), options.port);
      if (ec != std::errc() || *end != '\0' || options.port < 0 || options.port > 65535) return Usage();
    } else if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--dialogs") {
      options.dialogs = true;
    } else if (arg == "--proxy" && i + 1 < argc) {
      proxyCredentials = argv[++i];
      if (proxyCredentials.find(':') == std::string::npos) return Usage();
    } else {
      return Usage();
    }
  }

  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    testsite::TestSite site(options);
    site.start();
    std::unique_ptr<testsite::ForwardProxy> proxy;
    if (!proxyCredentials.empty()) {
      const size_t colon = proxyCredentials.find(':');
      proxy = std::make_unique<testsite::ForwardProxy>(proxyCredentials.substr(0, colon),
                                                       proxyCredentials.substr(colon + 1));
      proxy->start();
    }
    // The answers the HTTP server cannot give (stalls, resets, silence).
    testsite::RawSite raw;
    raw.start();
    std::printf("http %s\n", site.baseUrl().c_str());
    std::printf("second-origin %s\n", site.otherOriginUrl().c_str());
    if (options.tls) {
      for (testsite::Leaf leaf : testsite::kAllLeaves)
        std::printf("https-%s %s\n", testsite::LeafName(leaf), site.httpsUrl(leaf).c_str());
      std::printf("ca-cert %s\n", site.tls().certs().ca.cert.c_str());
    }
    if (proxy) std::printf("proxy %s\n", proxy->url().c_str());
    std::printf("raw %s\n", raw.url("").c_str());
    std::printf("ready\n");
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (proxy) proxy->stop();
    raw.stop();
    site.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zembo-testsite: %s\n", e.what());
    return 1;
  }
  return 0;
}
