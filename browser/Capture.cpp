#include "browser/Capture.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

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
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') out.push_back('\\');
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
    if (out.size() > kMaxCaptureBytes) throw CaptureTooLarge();
  }
  return out;
}

std::string ScriptPage(int status, const std::string& value, const std::string& extra) {
  return "<HTML><head><script>var status = " + std::to_string(status) + ";\r\nvar data = " +
         value + ";\r\n" + extra + "</script></head><body></body></html>";
}

}  // namespace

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
  std::string body(Trim(text));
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
    const char c = lines[i];
    if (c == '"') {
      // A quoted part runs to the next lone double quote; a doubled one is a quote.
      for (++i; i < lines.size(); ++i) {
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
    } else if (c == '\n') {
      cells += "</td></tr>\r\n<tr><td>";
      inLine = 1;
    } else {
      AppendEscaped(cells, c);
    }
  }

  std::string out = "<body><table><tr>";
  for (int col = 1; col <= columns; ++col) {
    out += "<td>";
    if (col < 10) out.push_back('0');
    out += std::to_string(col);
    out += "</td>";
  }
  out += "</tr>\r\n<tr><td>";
  out += cells;
  out += "</td></tr></table></body>";
  return out;
}

std::string ConvertDownloadToHtml(const CaptureSettings& settings, std::string body, int status) {
  if (body.size() > kMaxCaptureBytes) throw CaptureTooLarge();
  std::string format = settings.format;
  if (format.rfind("zip|", 0) == 0) {
    format.erase(0, 4);
    std::optional<std::string> entry = FirstZipEntry(body);
    if (!entry) return "Zip empty";
    body = std::move(*entry);
  }
  if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFE &&
      static_cast<unsigned char>(body[1]) == 0xFF) {
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) std::swap(body[i], body[i + 1]);
  }
  if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF &&
      static_cast<unsigned char>(body[1]) == 0xFE) {
    body = Utf16LeToUtf8(body);
  }

  if (format == "csv") return CsvToHtmlTable(body, settings.extra.empty() ? ',' : settings.extra[0]);
  if (format == "json") return ScriptPage(status, body.empty() ? "''" : ScriptSafe(std::move(body)), settings.extra);
  if (format == "string") {
    const std::string literal =
        nlohmann::json(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return ScriptPage(status, ScriptSafe(literal), settings.extra);
  }
  return "MIT";
}

}  // namespace browser
