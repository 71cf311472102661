// Fuzz target: the pipe framer and the job text-message parsers.
// The first input byte seeds how the rest is split into reads; the messages, the
// broken state and the diagnostics must not depend on the split. Every message is
// also offered to both text parsers, and what parses must format and parse back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"

namespace {

struct Outcome {
  std::vector<std::string> messages;
  bool fed = true;
  bool clean = false;
  std::string log;
};

Outcome Run(std::string_view stream, unsigned seed, bool whole) {
  Outcome out;
  platform::PipeFramer framer;
  std::mt19937 rng(seed);
  std::string m;
  for (std::size_t pos = 0; pos < stream.size() && out.fed;) {
    const std::size_t n = whole ? stream.size() : std::min<std::size_t>(stream.size() - pos, rng() % 64 + 1);
    out.fed = framer.Feed(stream.substr(pos, n), out.log);
    pos += n;
    while (framer.Next(m)) out.messages.push_back(m);
  }
  out.clean = framer.Finish(0, out.log);
  while (framer.Next(m)) out.messages.push_back(m);
  return out;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckTextParsers(const std::string& body) {
  std::string error;
  if (const auto report = platform::ParseDownloadWindowReport(body, error)) {
    const std::string again = std::holds_alternative<platform::ProgressMessage>(*report)
                                  ? platform::FormatProgressMessage(std::get<0>(*report))
                                  : platform::FormatResultMessage(std::get<1>(*report));
    std::string error2;
    const auto back = platform::ParseDownloadWindowReport(again, error2);
    Check(back.has_value());
    const std::string third = std::holds_alternative<platform::ProgressMessage>(*back)
                                  ? platform::FormatProgressMessage(std::get<0>(*back))
                                  : platform::FormatResultMessage(std::get<1>(*back));
    Check(third == again);
  } else {
    Check(!error.empty());
  }
  error.clear();
  if (const auto notice = platform::ParseHelperNotice(body, error)) {
    const std::string again = std::holds_alternative<platform::HelperEnded>(*notice)
                                  ? platform::FormatHelperEnded()
                                  : platform::FormatHelperProgress(std::get<0>(*notice));
    std::string error2;
    Check(platform::ParseHelperNotice(again, error2).has_value());
  } else {
    Check(!error.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Run(stream, 0, true);
  const Outcome split = Run(stream, data[0], false);
  Check(whole.messages == split.messages);
  Check(whole.fed == split.fed && whole.clean == split.clean && whole.log == split.log);
  for (const std::string& m : whole.messages) CheckTextParsers(m);
  return 0;
}
