// Fuzz target: program text and step arguments. The parser may refuse a record only
// with the integer conversion's exceptions; whatever parses formats back to the same
// lines; argument parsing and placeholder expansion end within their bounds.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "download/BrowserRecords.h"
#include "download/Expand.h"
#include "download/Program.h"
#include "download/TextFields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = SanitizeUtf8(std::string(reinterpret_cast<const char*>(data), size));
  const Dialect& dialect = kWindowDialect;

  CProgram program;
  try {
    ParseProgram(text, program, dialect);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  CProgram back;
  ParseProgram(FormatProgram(program), back, dialect);
  if (back.lines != program.lines) std::abort();

  try {
    ReadBrowserOptions(program, dialect);
    TableSpec spec;
    spec.Parse(text, dialect);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }

  JobPlaceholderSource placeholders;
  placeholders.subVal = "sv";
  placeholders.accountParam = [&](std::string_view name) { return std::string(name) + "{{=x}}"; };
  placeholders.programParam = [&](std::string_view name) { return "{{-" + std::string(name) + "}}"; };
  std::string expanded = text;
  ExpandJobPlaceholders(expanded, placeholders, dialect);
  if (expanded.size() > kMaxExpandedBytes + text.size() + 64) std::abort();

  StepData step;
  step.dfrom = 19000;
  step.dto = 19002;
  step.loop = {text.substr(0, 8), "{{$i}}", ""};
  const std::array<std::string, 3> sessid{"{{$sessid}}", "", ""};
  VariableSource variables{step, sessid, 0, [&](std::map<std::string, std::string>& out) {
                             out["SID"] = text.substr(0, 16);
                             return BrowserResult{};
                           }};
  std::string line = text;
  try {
    ExpandVariables(line, variables, dialect);
  } catch (const std::invalid_argument&) {  // a date shift without digits
  } catch (const std::out_of_range&) {
  }
  return 0;
}
