#pragma once
// The local web-UI mode of the download window (switch zbpn): every script context of
// the page, in every frame, gets ZB.ApiUrl, the address of a local web user interface
// on that port, before the page's own scripts run. The page-helper script is not
// injected and page commands are not run: each answers -11 at once, since nothing in
// the page could answer it.
//
// The port is pasted into script text, so only 1 to 5 decimal digits with a value
// from 1 to 65535 are taken; anything else leaves the mode off.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/PageCommands.h"

namespace dlwin {

// The port of a zbpn value; nullopt when the value is not a valid port.
std::optional<int> ParseWebUiPort(std::string_view value);

// "var ZB;if (!ZB)  ZB = {};(function() {  ZB.ApiUrl = 'http://localhost:<port>/';})();"
std::string WebUiScript(int port);

class WebUiPageCommands final : public browser::PageCommands {
 public:
  explicit WebUiPageCommands(int port) : script_(WebUiScript(port)) {}
  std::string Run(int code, const std::string& argument, const std::string& frameId,
                  browser::PageChannel& page) override;
  std::vector<std::string> Scripts() const override { return {script_}; }

 private:
  std::string script_;
};

}  // namespace dlwin
