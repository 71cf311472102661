/*
 * Converts download programs between their text and their stored form, and opcode numbers to names
 * and back. Encoding and decoding share ScrambleEngineCode, whose XOR undoes itself only under the
 * same key, so a program has to be decoded with the engine id it was encoded with. The opcode
 * functions both work on one table indexed by opcode number.
 */
#include "db/EngineCode.h"

#include <array>

#include "db/Constants.h"
#include "db/Md5.h"
#include "db/Numbers.h"

namespace {

// The position in the table is the opcode number, so inserting or reordering names changes what
// stored programs mean. The empty entry keeps place 17 so that the later names stay at their
// numbers.
constexpr std::array<std::string_view, kOpcodeCount> kOpcodeNames = {
    "OpNavigate",          "OpSelectFrame",      "OpSelectForm",        "OpFillForm",
    "OpAddHiddenInput",    "OpSubmitForm",       "OpClickLink",         "OpFindTable",
    "OpExtractByRegex",    "OpSelectOption",     "OpNextTableRowStore", "OpReturn",
    "OpNextTableRow",      "OpMatchPageText",    "OpReadStatistics",    "OpEndIfRows",
    "OpGoto",              "",                   "OpMatchPageHtml",     "OpResetSelection",
    "OpGoBack",            "OpClickElement",     "OpReadSelectOptions", "OpCollectLinks",
    "OpFindText",          "OpMoveTextCursor",   "OpSetPeriod",         "OpWait",
    "OpPeriodToDaily",     "OpCaptureVariable",  "OpDownloadToPage",    "OpSelectElement",
    "OpKeepRowsInRange",   "OpSetUserAgent",     "OpSetSilent",         "OpSetResponseCapture",
    "OpUrlFilter",         "OpCalc",             "OpTrimPayouts",       "OpClearSiteCookies",
    "OpMergePayouts",      "OpRunScript"};

}  // namespace

std::string EngineCodeKeyText(std::int64_t engineId) {
  // Ids that differ by a multiple of 2^32 share a key: 4294967297 is cut to 1.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(engineId));
  return FormatInt64(low) + " " + std::string(zbconst::kEngineCodeConstant);
}

void ScrambleEngineCode(std::string& bytes, std::int64_t engineId) {
  const std::string keyText = EngineCodeKeyText(engineId);
  CMd5 md5;
  md5.Update(keyText.data(), keyText.size());
  const CMd5::Digest& key = md5.Final();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The 16 key bytes repeat: byte 16 of the text meets key byte 0 again.
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ key[i % key.size()]);
  }
}

std::string EncodeEngineCode(std::string_view text, std::int64_t engineId) {
  std::string body(text);
  ScrambleEngineCode(body, engineId);
  // The marker is put in front after scrambling, so it stays readable and key byte 0 falls on the
  // first text byte.
  std::string out(zbconst::kEngineCodeMarker.begin(), zbconst::kEngineCodeMarker.end());
  return out + body;
}

std::string DecodeEngineCode(std::string_view stored, std::int64_t engineId) {
  if (stored.size() < 2) return {};
  // The marker goes before unscrambling; left in, it would shift each text byte by two key
  // positions.
  std::string body(stored.substr(2));
  ScrambleEngineCode(body, engineId);
  return body;
}

std::string_view OpcodeName(int opcode) {
  if (opcode < 0 || opcode >= kOpcodeCount) return {};
  return kOpcodeNames[static_cast<std::size_t>(opcode)];
}

int FindOpcode(std::string_view name) {
  // Without this test an empty name would match the nameless entry and return 17.
  if (name.empty()) return -1;
  for (int i = 0; i < kOpcodeCount; ++i) {
    if (kOpcodeNames[static_cast<std::size_t>(i)] == name) return i;
  }
  return -1;
}
