#include "downloadwindow/ErrorPages.h"

#include <string>

#include "db/Base64.h"
#include "db/TextUtil.h"
#include "download/NetErrors.h"

namespace dlwin {

std::string LoadErrorPage(std::string_view url, std::string_view errorText) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + HtmlEscape(url) +
         " with error " + HtmlEscape(errorText) + " (" + std::to_string(NetErrorCode(errorText)) +
         ").</h2></body></html>";
}

std::string HttpErrorPage(int status, std::string_view statusText) {
  return HtmlEscape("HTTP Error " + std::to_string(status) + " - " + std::string(statusText));
}

std::string ErrorPageDataUrl(std::string_view html) {
  const std::string b64 = Base64EncodeToString(html.data(), html.size());
  std::string out = "data:text/html;base64,";
  out.reserve(out.size() + b64.size() + b64.size() / 36 + 2);
  for (std::size_t i = 0; i < b64.size(); i += 72) {
    out.append(b64, i, 72);
    if (i + 72 <= b64.size()) out += "\r\n";
  }
  return out;
}

}  // namespace dlwin
