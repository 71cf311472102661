#pragma once
// Uploads to an FTP server over libcurl (CurlTransfer of platform/HttpClient.h):
// passive mode, binary transfers (TYPE I), the target folder entered and, when that
// fails, made and entered again. With tls the session is encrypted and the server's
// certificate and name are verified: port 990 speaks TLS from the start, any other
// port requires AUTH TLS; without tls the session (password included) is plain FTP.
#include <string>
#include <vector>

#include "platform/HttpClient.h"

namespace platform {

struct FtpTarget {
  std::string host;  // a name or an address (an IPv6 address with or without brackets)
  int port = 21;
  std::string user;  // empty: anonymous
  std::string password;
  bool tls = false;
  // "" is the login folder; "a/b" lies below it, "/a/b" is absolute. '/' separates
  // the folders; empty parts are skipped.
  std::string folder;
  NetworkOptions net;
};

struct FtpFile {
  std::string remoteName;  // a bare file name
  std::string bytes;
};

struct FtpResult {
  NetError error = NetError::kNone;
  std::string errorText;  // libcurl's text (with the server's answer where it gave one)
  bool ok() const { return error == NetError::kNone; }
};

// The URL of a file in the target's folder; empty when the host, the folder or the
// name holds a control character, or the name is empty or holds a '/'.
std::string FtpFileUrl(const FtpTarget& target, const std::string& remoteName);

// Uploads the files in order, stopping at the first failure.
FtpResult FtpUpload(const FtpTarget& target, const std::vector<FtpFile>& files);

}  // namespace platform
