#pragma once
// The pages that replace a document that failed to load, and the data URL they are
// loaded from. The URL and the error text are HTML-escaped, so "?a=1&copy=2" reads as
// it is and markup in a URL stays text.
#include <string>
#include <string_view>

namespace dlwin {

// <html><body bgcolor="white"><h2>Failed to load URL <url> with error <text> (<code>).
// </h2></body></html>, the code by NetErrorCode (download/NetErrors.h).
std::string LoadErrorPage(std::string_view url, std::string_view errorText);
// "HTTP Error <status> - <status text>", for an empty answer of status 500 and more.
std::string HttpErrorPage(int status, std::string_view statusText);

// "data:text/html;base64," and the Base64 of the page, CR LF after every 72 characters.
std::string ErrorPageDataUrl(std::string_view html);

}  // namespace dlwin
