#pragma once
// A small libcurl client for the site's own tests: one cookie store and one pool of
// kept-alive connections for all its requests, so a sequence of requests behaves like
// one browser session. Proxies from the
// environment are never used; certificate checks stay on.
#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace testsite {

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response
  std::string url;                                           // the final URL

  // First header by case-insensitive name; empty when absent.
  std::string header(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
};

struct FetchOptions {
  std::string method;                // empty: GET, or POST when there is a body
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  bool follow = false;               // follow redirects
  std::string userPassword;          // HTTP Basic "user:pass"
  std::string caFile;                // trust only this CA (HTTPS)
  std::string proxy;                 // "http://127.0.0.1:port"
  std::string proxyUserPassword;
  bool decode = false;               // ask for and decode gzip
  long timeoutMs = 30000;
};

class CurlClient {
 public:
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  Fetched fetch(const std::string& url, const FetchOptions& options = {});
  // POST application/x-www-form-urlencoded of the pairs.
  Fetched postForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);

 private:
  CURLSH* share_;  // the cookies, shared by one easy handle per request
};

}  // namespace testsite
