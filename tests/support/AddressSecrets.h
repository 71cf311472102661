#pragma once
// The forms in which an address holds a secret, for the jobs of both engines that must
// leave none of them in any file: each form's address on a host and path of the test's
// choosing, and the texts of its secret that no file may hold (as it stands, as written
// in the address, in UTF-16 as the browser keeps page titles, inside any Base64 text).
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "db/Base64.h"
#include "tests/support/FilesHolding.h"

namespace testsupport {

struct AddressSecret {
  const char* form;
  const char* address;  // "{hp}": host and port, "{path}": the path
  const char* secret;
  const char* written = nullptr;  // the secret as the address writes it, when it differs
};

inline const std::vector<AddressSecret>& AddressSecretForms() {
  static const std::vector<AddressSecret> forms = {
      {"a token", "http://{hp}{path}?token=AddrSecret01", "AddrSecret01"},
      {"a password in the address", "http://zuser:AddrSecret02@{hp}{path}", "AddrSecret02"},
      {"a value percent-encoded", "http://{hp}{path}?key=Addr%53ecret03", "AddrSecret03", "Addr%53ecret03"},
      {"an api_key", "http://{hp}{path}?api_key=AddrSecret04", "AddrSecret04"},
      {"an Authorization", "http://{hp}{path}?Authorization=Bearer%20AddrSecret05", "AddrSecret05"},
      {"a fragment", "http://{hp}{path}#access_token=AddrSecret06", "AddrSecret06"},
      {"a PHPSESSID", "http://{hp}{path}?PHPSESSID=AddrSecret07", "AddrSecret07"},
      {"a sid", "http://{hp}{path}?sid=AddrSecret08", "AddrSecret08"},
      {"a name percent-encoded", "http://{hp}{path}?to%6Ben=AddrSecret09", "AddrSecret09"},
      {"a password in an address without a scheme", "//zuser:AddrSecret10@{hp}{path}", "AddrSecret10"},
      {"blanks around =", "http://{hp}{path}?token = AddrSecret11", "AddrSecret11"},
      {"a value that the address repeats", "http://{hp}{path}?sig=AddrSecret12#AddrSecret12", "AddrSecret12"},
  };
  return forms;
}

// A test's name for the form: its words joined by "_".
inline std::string TestNameOf(const AddressSecret& form) {
  std::string name;
  for (const char* c = form.form; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}
inline void PrintTo(const AddressSecret& form, std::ostream* os) { *os << form.form; }

inline std::string AddressOf(const AddressSecret& form, const std::string& hostPort, const std::string& path) {
  std::string out = form.address;
  out.replace(out.find("{hp}"), 4, hostPort);
  out.replace(out.find("{path}"), 6, path);
  return out;
}

// What the Base64 of any text that holds `text` holds, for each of the three places in
// a group of three bytes where `text` may start.
inline std::vector<std::string> Base64Cores(const std::string& text) {
  std::vector<std::string> cores;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string bytes = std::string(k, '\0') + text;
    const std::string encoded = Base64EncodeToString(bytes.data(), bytes.size());
    const std::size_t first = (8 * k + 5) / 6;  // the first character of text's bits alone
    const std::size_t end = 8 * bytes.size() / 6;  // after the last one
    cores.push_back(encoded.substr(first, end - first));
  }
  return cores;
}

// The files below `folder` that hold a secret in any of its texts (as it stands, as
// `written`, in UTF-16, inside Base64), also across a line break (Base64 text in lines).
inline std::vector<std::string> FilesHoldingSecret(const std::filesystem::path& folder, const std::string& secret,
                                                   const char* written = nullptr) {
  std::vector<std::string> texts = Base64Cores(secret);
  texts.push_back(secret);
  std::string utf16;
  for (char c : secret) utf16 += std::string(1, c) + '\0';
  texts.push_back(utf16);
  if (written) texts.push_back(written);
  std::vector<std::string> out;
  ForEachFileBelow(folder, [&](const std::filesystem::path& path, const std::string& bytes) {
    std::string joined;
    for (char c : bytes)
      if (c != '\r' && c != '\n') joined.push_back(c);
    for (const std::string& text : texts)
      if (bytes.find(text) != std::string::npos || joined.find(text) != std::string::npos)
        out.push_back(path.string() + " (" + text + ")");
  });
  return out;
}

inline std::vector<std::string> FilesHoldingSecret(const std::filesystem::path& folder, const AddressSecret& form) {
  return FilesHoldingSecret(folder, form.secret, form.written);
}

// The address query of the page that repeats its values in its text (the program
// "secret-repeats" of the failures fixture): a site's sub id and a count, which the
// page's words keep, a session, and values the page shows in forms that say they are
// secret ("token:", header lines, JSON, an encoded address).
inline constexpr const char* kRepeatsQuery =
    "?sub=shop12345&n=12&sid=SessTextSecret99&t=SessTokSecret44&b=BearerSecret55&k=ApiKeySecret66"
    "&p=JsonPassSecret77&e=EncSecret88";
inline constexpr const char* kRepeatsPageWords = "the site shop12345; the total is 12";
inline constexpr const char* kRepeatsMaskedAddress = "?sub=***&n=12&sid=***&t=***&b=***&k=***&p=***&e=***";
inline const std::vector<std::string>& RepeatedSecrets() {
  static const std::vector<std::string> secrets = {"SessTextSecret99", "SessTokSecret44", "BearerSecret55",
                                                   "ApiKeySecret66",   "JsonPassSecret77", "EncSecret88"};
  return secrets;
}

}  // namespace testsupport
