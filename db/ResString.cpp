#include "db/ResString.h"

#include <charconv>
#include <map>
#include <mutex>
#include <optional>

#include "db/TextUtil.h"
#include "platform/Paths.h"

namespace {

using Table = std::map<int, std::string>;

struct State {
  std::mutex mutex;
  int current = 1033;
  int fallback = 1033;
  std::optional<std::filesystem::path> folder;  // unset: the resources' folder
  bool loaded = false;
  Table current_table;
  Table fallback_table;
};

State& GetState() {
  static State state;
  return state;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    switch (text[i + 1]) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      default: out.push_back('\\'); continue;  // an unknown escape stays as written
    }
    ++i;
  }
  return out;
}

// A missing or unreadable file gives an empty table; lines that are not
// "<id><TAB><text>" are skipped.
Table LoadTable(const std::filesystem::path& file) {
  Table table;
  std::string content;
  if (ReadFileToString(content, file.string()) != 0) return table;
  std::string_view rest = content;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#' ||
        line.find_first_not_of(" \t") == std::string_view::npos) {
      continue;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    int id = 0;
    const char* first = line.data();
    const char* last = line.data() + tab;
    auto [ptr, ec] = std::from_chars(first, last, id);
    if (ec != std::errc() || ptr != last) continue;
    table[id] = ToValidUtf8(Unescape(line.substr(tab + 1)));
  }
  return table;
}

std::filesystem::path TableFile(const State& s, int language) {
  const std::filesystem::path folder = s.folder ? *s.folder : platform::ResourceDir() / "strings";
  return folder / (IntToString(language) + ".txt");
}

void EnsureLoaded(State& s) {
  if (s.loaded) return;
  auto file = [&](int language) { return TableFile(s, language); };
  s.current_table = LoadTable(file(s.current));
  s.fallback_table = s.fallback == s.current ? Table() : LoadTable(file(s.fallback));
  s.loaded = true;
}

}  // namespace

std::string LoadResString(int id) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  EnsureLoaded(s);
  if (auto it = s.current_table.find(id); it != s.current_table.end()) return it->second;
  if (auto it = s.fallback_table.find(id); it != s.fallback_table.end()) return it->second;
  return {};
}

void SetResString(std::string& text, int id) { text = LoadResString(id); }

bool IsStringTableInstalled(int language) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  std::error_code ec;
  return std::filesystem::is_regular_file(TableFile(s, language), ec);
}

void SetResStringLanguages(int current, int fallback) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  s.current = current;
  s.fallback = fallback;
  s.loaded = false;
}

void SetResStringFolder(const std::filesystem::path& folder) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  s.folder = folder;
  s.loaded = false;
}

std::string FormatResString(int id, std::initializer_list<std::string_view> args) {
  std::string format = LoadResString(id);
  if (format.empty()) {
    format = "#" + std::to_string(id);
    for (std::size_t i = 0; i < args.size(); ++i) format += " %s";
  }
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != args.end()) {
      out.append(*arg++);
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}
