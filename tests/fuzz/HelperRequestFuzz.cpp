// Fuzz target: the HelperJobRequest decoder. No input may read past the block or
// allocate for more items than the block can hold; what decodes must encode to a
// block that decodes to the same request (the second encoding is the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/HelperJobBlocks.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  HelperJobRequest request;
  if (!DecodeHelperJobRequest(body, request)) return 0;
  Check(request.items.size() <= size / 124);
  const std::string once = EncodeHelperJobRequest(request);
  HelperJobRequest again;
  Check(DecodeHelperJobRequest(once, again));
  Check(again.items.size() == request.items.size() && again.payouts == request.payouts);
  for (std::size_t i = 0; i < again.items.size(); ++i) {
    Check(again.items[i].program == request.items[i].program);
    Check(again.items[i].account == request.items[i].account);
  }
  Check(EncodeHelperJobRequest(again) == once);
  return 0;
}
