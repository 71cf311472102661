#pragma once
// The request of a Navigate step (opcode 0). Its argument holds four groups at
// character 3: the URL (relative ones resolved against the current page), the mode
// (last decimal digit 0: GET, else POST), the data (name and value fields at
// character 4, or raw text for a Content-Type other than form encoding), and header
// lines "Name: value" (LF between them, CR ignored).
//
// Form data is percent-encoded; GET data joins an existing query with "&".
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dlwin {

struct NavigateRequest {
  std::string url;
  bool post = false;
  std::string body;      // the POST body (empty: none)
  std::string referrer;  // from a Referer header, sent as it is
  // Headers for the request, in order, one per name (a later line replaces an earlier
  // one of the same name); a form-encoded POST without one gets its Content-Type.
  std::vector<std::pair<std::string, std::string>> headers;

  // The browser's own request is changed (method, body or headers).
  bool overridden() const { return post || !headers.empty(); }
};

struct NavigateParse {
  std::optional<NavigateRequest> request;
  // "h:" for a header line without ": "; UnusableAddressText (download/Failures.h) for
  // a relative address the current page does not complete (about:blank completes none);
  // NoHostText for a web address without a host ("http:///login").
  std::string error;
};

// Throws std::invalid_argument / std::out_of_range (the integer field's texts) for a
// mode that is not a number.
NavigateParse ParseNavigateArgument(std::string_view argument, std::string_view currentUrl);

}  // namespace dlwin
