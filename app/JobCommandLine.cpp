/*
 * Turns the start parameters of the two child kinds into argv vectors and reads a helper's argv
 * back into its struct. Helper fields carry no names, so builder and parser must agree on the
 * position and number base of each one: a field moved in one has to move in the other. The parse
 * functions accept a text only when it is consumed to its last character, and one bad field turns
 * the whole command line down.
 */
#include "app/JobCommandLine.h"

#include <charconv>
#include <climits>
#include <string_view>

namespace {

template <typename T>
std::string Decimal(T value) {
  // The longest 64-bit decimal has 20 characters with its sign, so to_chars cannot run out of room
  // here and ec needs no test.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

std::string LowerHex(std::uint32_t value) {
  char buf[16];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
  return std::string(buf, end);
}

// The form of the pointer-sized fields: 8 upper-case hex digits, "00000000" for 0.
std::string PointerHex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

bool ParseHex(std::string_view text, std::uint32_t& value) {
  // from_chars takes no prefix in base 16. "0x1F" is read as 1F; a bare "0x" keeps its x and fails
  // the end test below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseDecimal(std::string_view text, std::int32_t& value) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // from_chars reads "-" but not "+", so the plus is cut by hand; without this test "+-5" would
    // pass as -5.
    if (!text.empty() && text[0] == '-') return false;
  }
  if (text.empty()) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseFd(std::string_view text, int& fd) {
  std::uint32_t v = 0;
  // A value above INT_MAX would turn negative in the cast, "FFFFFFFF" into -1 for example.
  if (!ParseHex(text, v) || v > static_cast<std::uint32_t>(INT_MAX)) return false;
  fd = static_cast<int>(v);
  return true;
}

}  // namespace

std::vector<std::string> DownloadWindowCommandLine(const std::string& executable,
                                                   const DownloadWindowArgs& args) {
  std::vector<std::string> argv = {
      executable,
      "-pn=" + args.accountName,
      "-zbaid=" + Decimal(args.accountId),
      "-p1=" + Decimal(platform::kChildReadFd),
      "-p2=" + Decimal(platform::kChildWriteFd),
  };
  if (args.log) argv.emplace_back("--zblog=1");
  if (args.open) argv.emplace_back("--zbopen=1");
  if (args.groupFilter) argv.emplace_back("--zbtd=1");
  return argv;
}

std::vector<std::string> HelperCommandLine(const std::string& executable, const HelperArgs& args) {
  return {
      executable,
      "/wh",
      LowerHex(args.parentPid),
      PointerHex(static_cast<std::uint32_t>(args.readFd)),
      PointerHex(static_cast<std::uint32_t>(args.writeFd)),
      Decimal(args.mode),
      PointerHex(args.mainWindow),
      LowerHex(static_cast<std::uint32_t>(args.firstDay)),
      Decimal(args.systemId),
      Decimal(args.accountId),
  };
}

std::optional<HelperArgs> ParseHelperCommandLine(int argc, const char* const* argv) {
  if (argc < 10 || std::string_view(argv[1]) != "/wh") return std::nullopt;
  HelperArgs a;
  std::uint32_t firstDay = 0;
  std::int32_t mode = 0;
  if (!ParseHex(argv[2], a.parentPid) || !ParseFd(argv[3], a.readFd) ||
      !ParseFd(argv[4], a.writeFd) || !ParseDecimal(argv[5], mode) ||
      !ParseHex(argv[6], a.mainWindow) || !ParseHex(argv[7], firstDay) ||
      !ParseDecimal(argv[8], a.systemId) || !ParseDecimal(argv[9], a.accountId)) {
    return std::nullopt;
  }
  a.mode = mode;
  // Undoes the cast in HelperCommandLine: day -1 travels as ffffffff and becomes -1 again.
  a.firstDay = static_cast<std::int32_t>(firstDay);
  return a;
}
