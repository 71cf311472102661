// Fuzz target: the HelperJobResult decoder. A row count the block cannot hold is
// refused before anything is allocated; what decodes encodes back to the same bytes
// (the reserved row bytes as zeros) and decodes to the same result.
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
  HelperJobResult result;
  if (!DecodeHelperJobResult(body, result)) return 0;
  Check(result.rows.size() <= size / kStatRowImageSize);
  const std::string once = EncodeHelperJobResult(result);
  Check(once.size() <= size);
  HelperJobResult again;
  Check(DecodeHelperJobResult(once, again));
  Check(again.code == result.code && again.rows == result.rows);
  Check(EncodeHelperJobResult(again) == once);
  return 0;
}
