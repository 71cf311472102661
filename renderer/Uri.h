#pragma once
// The URI helper of SelectForm (form addresses) and CollectLinks mode 3 (decoding).
//
// Parsing: scheme (lower-cased), authority (user info, host lower-cased, port), path
// (percent-decoded), query (as written), fragment (decoded); "//host/path" has an
// authority. Resolution follows
// RFC 3986 with dot segments removed and empty path segments dropped. Writing: the
// path and fragment percent-encoded again (letters, digits and "-._~" stay, as do
// "/:;+@&="; "?#", space, controls, bytes from 0x7F and "%<>{}|\\\"^`!*'()$,[]" become
// %XX), the query as written, a well-known port left out, an empty path before a query
// or fragment written "/".
//
// Bad input throws std::runtime_error("Bad URI syntax"): a port outside 1-65535, a
// scheme with nothing after its ":", an unterminated "[" host, a "%" without two hex
// digits.
#include <string>
#include <string_view>

namespace renderer {

class Uri {
 public:
  Uri() = default;
  explicit Uri(std::string_view text);

  // This address with `reference` resolved against it.
  void Resolve(std::string_view reference);
  std::string ToString() const;

 private:
  void Parse(std::string_view text);
  void ParseAuthority(std::string_view authority);
  void ParsePathEtc(std::string_view rest);
  void SetScheme(std::string scheme);
  void MergePath(const std::string& path);
  void RemoveDotSegments();
  bool IsWellKnownPort() const;
  std::string Authority() const;

  std::string scheme_;
  std::string userInfo_;
  std::string host_;
  unsigned port_ = 0;
  std::string path_;      // decoded
  std::string query_;     // as written
  std::string fragment_;  // decoded
};

// Percent-decoding of a URI component; with plusAsSpace a "+" after a "?" is a space.
// Throws "Bad URI syntax" for a "%" without two hex digits after it.
std::string UriDecode(std::string_view text, bool plusAsSpace);

}  // namespace renderer
