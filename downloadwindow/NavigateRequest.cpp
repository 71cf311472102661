#include "downloadwindow/NavigateRequest.h"

#include <cstdlib>

#include "browser/Url.h"
#include "download/Failures.h"
#include "download/TextFields.h"
#include "db/TextUtil.h"

namespace dlwin {

namespace {

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// The value of a line "Content-Type: ..." (written exactly so, at a line start).
std::optional<std::string> ContentTypeLine(const std::string& headers) {
  constexpr std::string_view kName = "Content-Type: ";
  std::size_t pos = 0;
  while (pos < headers.size()) {
    const std::size_t end = std::min(headers.find('\n', pos), headers.size());
    if (headers.compare(pos, kName.size(), kName) == 0) {
      return headers.substr(pos + kName.size(), end - pos - kName.size());
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::string FormBody(std::string data) {
  std::string out;
  while (!data.empty()) {
    const std::string name = CutField(data, kCh4);
    const std::string value = CutField(data, kCh4);
    if (!out.empty()) out.push_back('&');
    out += PercentEncode(name) + "=" + PercentEncode(value);
  }
  return out;
}

}  // namespace

NavigateParse ParseNavigateArgument(std::string_view argument, std::string_view currentUrl) {
  std::string rest(argument);
  const std::string url = CutField(rest, kCh3);
  const int mode = ReadIntField(CutField(rest, kCh3), IntRule::Strict);
  const std::string data = CutField(rest, kCh3);
  std::string headerText = CutField(rest, kCh3);

  NavigateParse out;
  NavigateRequest r;
  r.post = std::abs(mode % 10) != 0;

  std::erase(headerText, '\r');
  const std::optional<std::string> contentType = ContentTypeLine(headerText);
  std::string lines = headerText;
  while (!lines.empty()) {
    const std::string line = CutField(lines, '\n');
    if (line.empty()) continue;
    const auto colon = line.find(": ");
    if (colon == std::string::npos) {
      out.error = "h:";
      return out;
    }
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 2);
    if (EqualsNoCase(name, "Referer")) {
      r.referrer = std::move(value);
      continue;
    }
    std::erase_if(r.headers, [&](const auto& h) { return EqualsNoCase(h.first, name); });
    r.headers.emplace_back(std::move(name), std::move(value));
  }

  if (!data.empty()) {
    const bool form = !contentType || *contentType == kFormType;
    r.body = form ? FormBody(data) : data;
    if (form && r.post && !contentType) r.headers.emplace_back("Content-Type", std::string(kFormType));
  }

  // A web address without a host (a site address of "http://") loads nothing: the
  // browser would take the path's first word for the host.
  if (browser::IsWebAddressWithoutHost(url)) {
    out.error = NoHostText(url);
    return out;
  }
  // An address that the current page cannot complete (an empty site address on a new
  // page) loads nothing: the step fails and names it.
  std::optional<std::string> resolved = browser::ResolveUrl(currentUrl, url);
  if (!resolved) {
    out.error = UnusableAddressText(url);
    return out;
  }
  r.url = std::move(*resolved);
  if (!r.post && !r.body.empty()) {
    r.url += r.url.find('?') == std::string::npos ? "?" : "&";
    r.url += r.body;
    r.body.clear();
  }
  out.request = std::move(r);
  return out;
}

}  // namespace dlwin
