#pragma once
// A download program for the helper engine's tests, written as its lines: number,
// opcode, argument, and the lines to go to on success and failure.
#include <string>
#include <vector>

#include "db/EngineCode.h"

namespace helpertest {

struct Line {
  int line;
  int opcode;
  std::string argument;
  int success = 1;
  int failure = 0;
};

inline std::string ProgramText(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& l : lines) {
    if (!text.empty()) text += kRecordSeparator;
    text += std::to_string(l.line) + kFieldSeparator + std::to_string(l.opcode) + kFieldSeparator + l.argument +
            kFieldSeparator + std::to_string(l.success) + kFieldSeparator + std::to_string(l.failure);
  }
  return text;
}

}  // namespace helpertest
