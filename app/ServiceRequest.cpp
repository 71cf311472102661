#include "app/ServiceRequest.h"

#include "db/StatInfo.h"

ServiceAccount GetServiceAccount(const CStatInfoList& settings) {
  ServiceAccount s;
  s.baseUrl = GetSettingText(settings, kSettingServiceUrl);
  s.login = GetSettingText(settings, kSettingServiceLogin);
  s.password = GetSettingText(settings, kSettingServicePassword);
  return s;
}

std::string ServiceAddress(std::string_view base, std::string_view pathAndQuery) {
  if (!base.starts_with("https://") || base.size() <= 8) return {};
  std::string url(base);
  if (url.back() != '/') url += '/';
  return url + std::string(pathAndQuery);
}

platform::HttpResponse PostServiceRequest(const ServiceAccount& service,
                                          std::string_view pathAndQuery,
                                          std::vector<std::string> headers, std::string body,
                                          platform::NetworkOptions net) {
  platform::HttpRequest request;
  request.url = ServiceAddress(service.baseUrl, pathAndQuery);
  if (request.url.empty()) {
    platform::HttpResponse refused;
    refused.error = platform::NetError::kBadUrl;
    refused.errorText = "The service address must be an https:// address";
    return refused;
  }
  request.method = "POST";
  // The service answers itself; a redirect could lead the credentials elsewhere.
  request.followRedirects = false;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.net = std::move(net);
  return platform::SendHttpRequest(request);
}

std::string ServiceErrorText(const platform::HttpResponse& response) {
  if (!response.ok()) return response.errorText.empty() ? "Error" : response.errorText;
  // Other success codes count as errors too: a completed call with status 204 gives "Error 204".
  if (response.status != 200) return "Error " + std::to_string(response.status);
  return {};
}
