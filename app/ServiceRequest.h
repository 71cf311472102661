#pragma once
// Calls to the maker's web service (the mobile upload, the update and the problem
// report). The service's address is setting 170, an https:// base address with no
// default: while it is empty nothing is ever sent anywhere. Settings 171 and 172 are
// the user's account name and password at the service. Calls are HTTPS POSTs through
// platform/HttpClient.h (certificates and host names verified, 30 s to connect, 120 s
// in all); run them on a worker thread.
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpClient.h"

class CStatInfoList;

inline constexpr int kSettingServiceUrl = 170;
inline constexpr int kSettingServiceLogin = 171;
inline constexpr int kSettingServicePassword = 172;

struct ServiceAccount {
  std::string baseUrl;  // "https://host/..."; empty: no service
  std::string login;
  std::string password;
  bool configured() const { return !baseUrl.empty(); }
};

ServiceAccount GetServiceAccount(const CStatInfoList& settings);

// base + path (the path after the base's last '/'; a '/' is added to a base without
// one). Empty when the base is not an https:// address.
std::string ServiceAddress(std::string_view base, std::string_view pathAndQuery);

// POST of body to base + pathAndQuery with the headers ("Name: value"). A base that is
// not https:// gives NetError::kBadUrl without sending anything.
platform::HttpResponse PostServiceRequest(const ServiceAccount& service,
                                          std::string_view pathAndQuery,
                                          std::vector<std::string> headers, std::string body,
                                          platform::NetworkOptions net = {});

// The error text of a call that did not bring a 200 answer: the transfer's own text,
// or "Error <status>"; empty for a 200 answer.
std::string ServiceErrorText(const platform::HttpResponse& response);
