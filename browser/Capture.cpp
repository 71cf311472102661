#include "browser/Capture.h"

#include <iconv.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/TaskWorker.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"

namespace browser {

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view UpToSemicolon(std::string_view s) { return s.substr(0, s.find(';')); }

void AppendEscaped(std::string& out, char c) {
  switch (c) {
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '&': out += "&amp;"; break;
    default: out.push_back(c);
  }
}

// "</" cannot end the script element the text is placed in.
std::string ScriptSafe(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      out.push_back('\\');
      CheckCapturePage(out.size());
    }
  }
  return out;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The first entry of the archive, or nullopt when it has none.
std::optional<std::string> FirstZipEntry(const std::string& archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("zip: " + text);
  }
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    zip_source_free(source);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("zip: " + text);
  }
  zip_error_fini(&error);
  if (zip_get_num_entries(zip.get(), 0) <= 0) return std::nullopt;
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip.get(), 0, 0));
  if (!file) throw std::runtime_error(std::string("zip: ") + zip_strerror(zip.get()));
  std::string out;
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
    if (n < 0) throw std::runtime_error(std::string("zip: ") + zip_file_strerror(file.get()));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    CheckCaptureBody(out.size());
  }
  return out;
}

std::string ScriptPage(int status, const std::string& value, const std::string& extra) {
  std::string head = "<HTML><head><script>var status = " + std::to_string(status) + ";\r\nvar data = ";
  constexpr std::string_view kTail = "</script></head><body></body></html>";
  CheckCapturePage(head.size() + value.size() + 3 + extra.size() + kTail.size());
  return head + value + ";\r\n" + extra + std::string(kTail);
}

// The body as a JSON string literal, escaped a piece at a time (each piece ends before
// a UTF-8 lead byte, so no character is split): escapes can make it six times the
// body, and it stops once it passes the cap.
std::string StringLiteral(const std::string& body) {
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  std::string out = "\"";
  for (std::size_t at = 0; at < body.size();) {
    std::size_t end = std::min(body.size(), at + kPiece);
    for (int back = 0; back < 3 && end < body.size() && end > at + 1 &&
                       (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80;
         ++back)
      --end;
    const std::string piece = nlohmann::json(std::string_view(body).substr(at, end - at))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.append(piece, 1, piece.size() - 2);
    CheckCapturePage(out.size());
    at = end;
  }
  return out + "\"";
}

std::string TooLargeText(const char* what) {
  return std::string(what) + " larger than " + std::to_string(kMaxCaptureBytes >> 20) + " MiB";
}

}  // namespace

void CheckCaptureBody(std::size_t bytes) {
  if (bytes > kMaxCaptureBytes) throw CaptureTooLarge(TooLargeText("the answer is"));
}

void CheckCapturePage(std::size_t bytes) {
  if (bytes > kMaxCaptureBytes) throw CaptureTooLarge(TooLargeText("its page would be"));
  if (TaskWorker::StoppingOnThisThread()) throw CaptureStopped();
}

void CheckCaptureColumns(int columns) {
  if (columns > kMaxCaptureColumns)
    throw CaptureTooLarge("a line has more than " + std::to_string(kMaxCaptureColumns) + " fields");
}

CaptureSettings ParseCaptureSettings(std::string_view argument) {
  std::string rest(argument);
  CaptureSettings s;
  s.type = std::string(Trim(CutToken(rest, '\x04')));
  s.format = CutToken(rest, '\x04');
  s.extra = CutToken(rest, '\x04');
  if (s.extra == "\\t") s.extra = "\t";
  if (s.format.empty()) s.type.clear();
  return s;
}

bool CaptureConverts(const CaptureSettings& settings, std::string_view contentType) {
  if (!settings.on()) return false;
  if (settings.type == "*") return true;
  return LowerAscii(UpToSemicolon(contentType)) == LowerAscii(UpToSemicolon(settings.type));
}

std::string CsvToHtmlTable(std::string_view text, char separator) {
  const std::string_view body = Trim(text);
  // CR LF and lone CR become LF.
  std::string lines;
  lines.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      lines.push_back('\n');
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      lines.push_back(body[i]);
    }
  }

  std::string cells;
  cells.reserve(lines.size() + lines.size() / 4);
  int columns = 1, inLine = 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    CheckCapturePage(cells.size());
    const char c = lines[i];
    if (c == '"') {
      // A quoted part runs to the next lone double quote; a doubled one is a quote.
      for (++i; i < lines.size(); ++i) {
        CheckCapturePage(cells.size());
        const char q = lines[i];
        if (q == '"') {
          if (i + 1 < lines.size() && lines[i + 1] == '"') {
            cells += "&quot;";
            ++i;
            continue;
          }
          break;
        }
        if (q == '\n') {
          cells += "<br>";
        } else {
          AppendEscaped(cells, q);
        }
      }
    } else if (c == separator) {
      cells += "</td><td>";
      columns = std::max(columns, ++inLine);
      CheckCaptureColumns(columns);
    } else if (c == '\n') {
      cells += "</td></tr>\r\n<tr><td>";
      inLine = 1;
    } else {
      AppendEscaped(cells, c);
    }
  }

  std::string out = "<body><table><tr>";
  for (int col = 1; col <= columns; ++col) {
    CheckCapturePage(out.size() + cells.size());
    out += "<td>";
    if (col < 10) out.push_back('0');
    out += std::to_string(col);
    out += "</td>";
  }
  constexpr std::string_view kRowStart = "</tr>\r\n<tr><td>", kEnd = "</td></tr></table></body>";
  CheckCapturePage(out.size() + kRowStart.size() + cells.size() + kEnd.size());
  out += kRowStart;
  out += cells;
  out += kEnd;
  return out;
}

namespace {

// Whether a text holds a character of UTF-8 beyond ASCII: a UTF-8 text with a broken
// byte does, a windows-1252 one almost never (its letters stand alone, not as a lead
// byte followed by continuation bytes).
bool HoldsUtf8Characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) continue;
    bool whole = true;
    for (std::size_t k = 1; k < n && whole; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (whole) return true;
  }
  return false;
}

// The charset a Content-Type names ("text/csv; charset=ISO-8859-2"), in lower case and
// unquoted; empty when it names none, or a text that is no charset name (letters,
// digits and "-_.:" only, as the registered names are).
std::string DeclaredCharset(std::string_view contentType) {
  for (std::size_t at = contentType.find(';'); at != std::string_view::npos; at = contentType.find(';', at + 1)) {
    const std::string_view param = contentType.substr(at + 1, contentType.find(';', at + 1) - at - 1);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || LowerAscii(Trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = Trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const bool name = !value.empty() && value.size() <= 40 && std::all_of(value.begin(), value.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("-_.:").find(c) != std::string_view::npos;
    });
    return name ? LowerAscii(value) : std::string();
  }
  return {};
}

// The text of bytes in `charset` as UTF-8 (glibc's iconv), a byte it cannot read as
// U+FFFD; nothing when iconv does not know the charset.
std::optional<std::string> CharsetToUtf8(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[16384];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A byte that starts no character here, or a character cut at the end.
    out += "\xEF\xBF\xBD";
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // The end of a shifted state (ISO-2022-JP).
  char* to = buffer;
  std::size_t toLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &to, &toLeft);
  out.append(buffer, static_cast<std::size_t>(to - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string CapturedText(std::string body, std::string_view contentType) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(body[i]); };
  // A declared charset is read as it says, but for the ones the bytes tell alike (UTF-8,
  // windows-1252 and its subsets, which sites also name for UTF-8 text): a UTF-16 one
  // without a byte-order mark in the order it names, any other by iconv.
  const std::string charset = DeclaredCharset(contentType);
  const bool mark = body.size() >= 2 && ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE));
  if (charset.starts_with("utf-16") && !mark) {
    if (charset == "utf-16be")
      for (std::size_t i = 0; i + 1 < body.size(); i += 2) std::swap(body[i], body[i + 1]);
    return Utf16LeToUtf8(body);
  }
  static const std::vector<std::string_view> kByTheBytes = {
      "utf-8", "utf8", "unicode-1-1-utf-8", "us-ascii", "ascii", "iso-8859-1", "iso8859-1", "iso_8859-1",
      "latin1", "l1", "windows-1252", "cp1252", "x-cp1252"};
  if (!charset.empty() && !charset.starts_with("utf-16") &&
      std::find(kByTheBytes.begin(), kByTheBytes.end(), charset) == kByTheBytes.end())
    if (std::optional<std::string> text = CharsetToUtf8(body, charset)) return std::move(*text);
  if (body.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    for (std::size_t i = 2; i + 1 < body.size(); i += 2) std::swap(body[i], body[i + 1]);
    return Utf16LeToUtf8(std::string_view(body).substr(2));
  }
  if (body.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return Utf16LeToUtf8(std::string_view(body).substr(2));
  if (body.starts_with("\xEF\xBB\xBF")) body.erase(0, 3);
  bool utf16 = !body.empty() && body.size() % 2 == 0;
  for (std::size_t i = 1; utf16 && i < body.size(); i += 2) utf16 = body[i] == '\0';
  if (utf16) return Utf16LeToUtf8(body);
  std::string valid = ToValidUtf8(body);
  if (valid == body || HoldsUtf8Characters(body)) return valid;
  return Windows1252ToUtf8(body);
}

std::string ConvertDownloadToHtml(const CaptureSettings& settings, std::string body, int status,
                                  std::string_view contentType) {
  CheckCaptureBody(body.size());
  std::string format = settings.format;
  if (format.rfind("zip|", 0) == 0) {
    format.erase(0, 4);
    std::optional<std::string> entry = FirstZipEntry(body);
    if (!entry) return "Zip empty";
    body = std::move(*entry);
  }
  body = CapturedText(std::move(body), contentType);

  if (format == "csv") return CsvToHtmlTable(body, settings.extra.empty() ? ',' : settings.extra[0]);
  if (format == "json") return ScriptPage(status, body.empty() ? "''" : ScriptSafe(std::move(body)), settings.extra);
  if (format == "string") return ScriptPage(status, ScriptSafe(StringLiteral(body)), settings.extra);
  return "MIT";
}

}  // namespace browser
