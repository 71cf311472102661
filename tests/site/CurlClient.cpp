/*
 * Runs HTTP requests through libcurl and returns each reply as a Fetched value. Each fetch() makes
 * its own easy handle and attaches it to share_, which carries cookies and open connections from
 * one request to the next; the two callbacks fill the result while the transfer runs. Transfer
 * errors come back in Fetched::code, and only a failed libcurl init throws. The share has no lock
 * callbacks, so a client must not be used by two threads at once.
 */
#include "tests/site/CurlClient.h"

#include <stdexcept>

#include "tests/site/Http.h"

namespace testsite {

namespace {

// libcurl may deliver the body in several pieces, so each is appended. Returning any other count
// than the one received would abort the transfer.
size_t OnBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Called once for each header line. "Location: /a\r\n" is stored as ("Location", "/a"); the blank
// line that ends the head has no colon and is skipped.
size_t OnHeader(char* data, size_t size, size_t n, void* out) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new response (after a redirect or a 100)
  } else if (size_t colon = line.find(':'); colon != std::string::npos) {
    size_t v = line.find_first_not_of(' ', colon + 1);
    headers->emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
  }
  return size * n;
}

}  // namespace

// A header with an empty value looks the same as a missing one here; all() tells them apart.
std::string Fetched::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (EqualsNoCase(k, name)) return v;
  return {};
}

std::vector<std::string> Fetched::all(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (EqualsNoCase(k, name)) out.push_back(v);
  return out;
}

CurlClient::CurlClient() : share_(curl_share_init()) {
  if (!share_) throw std::runtime_error("curl_share_init failed");
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);  // keep-alive, as browsers do
}

// A share can be freed only when no easy handle uses it, which holds because fetch() cleans up its
// handle before returning.
CurlClient::~CurlClient() { curl_share_cleanup(share_); }

Fetched CurlClient::fetch(const std::string& url, const FetchOptions& o) {
  Fetched f;
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  curl_easy_setopt(curl, CURLOPT_SHARE, share_);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Setting this option turns on the handle's cookie engine; the cookies themselves live in
  // share_.
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, o.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f.headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, o.follow ? 1L : 0L);
  // An empty proxy turns off proxies from the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, o.proxy.c_str());
  if (!o.proxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (!o.proxyUserPassword.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, o.proxyUserPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
  }
  if (!o.userPassword.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERPWD, o.userPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }
  if (!o.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.caFile.c_str());
  if (o.decode) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (!o.body.empty() || o.method == "POST") {
    // libcurl keeps only the pointer, so o.body must live until the transfer ends. The explicit
    // size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, o.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
  }
  // This replaces only the method's name: a PUT with a body is sent as a POST that is called PUT.
  if (!o.method.empty() && o.method != "GET" && o.method != "POST")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  curl_slist* list = nullptr;
  for (const std::string& h : o.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  // An HTTP error such as 404 still gives CURLE_OK; status stays 0 when no response came.
  f.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  // The string belongs to the handle, so it is copied before the cleanup.
  if (effective) f.url = effective;
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);
  return f;
}

// Joins the encoded pairs, so (a, 1) and (b, 2) become "a=1&b=2". With no pairs the method still
// makes it a POST with an empty body. Redirects are not followed, so the caller sees the redirect
// reply itself.
Fetched CurlClient::postForm(const std::string& url,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
  FetchOptions o;
  o.method = "POST";
  for (const auto& [k, v] : fields) {
    if (!o.body.empty()) o.body += '&';
    o.body += UrlEncode(k) + "=" + UrlEncode(v);
  }
  o.headers = {"Content-Type: application/x-www-form-urlencoded"};
  return fetch(url, o);
}

}  // namespace testsite
