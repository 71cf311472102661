#include "downloadwindow/WebUi.h"

namespace dlwin {

std::optional<int> ParseWebUiPort(std::string_view value) {
  if (value.empty() || value.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::string WebUiScript(int port) {
  return "var ZB;if (!ZB)  ZB = {};(function() {  ZB.ApiUrl = 'http://localhost:" + std::to_string(port) +
         "/';})();";
}

std::string WebUiPageCommands::Run(int, const std::string&, const std::string&, browser::PageChannel&) {
  return R"({"r":{"err":-11}})";
}

}  // namespace dlwin
