// Fuzz target: the archive reader. The input drives a sequence of reads (each op byte
// picks the next field kind) over the same bytes; no read may pass the end, a count
// must fit what is left, and a string read must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/Archive.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ArchiveReader r(bytes);
  std::uint8_t op = 0;
  while (r.ReadByte(op)) {
    const std::size_t before = r.remaining();
    switch (op % 6) {
      case 0: {
        std::int32_t v;
        r.ReadInt32(v);
        break;
      }
      case 1: {
        std::int64_t v;
        r.ReadInt64(v);
        break;
      }
      case 2: {
        std::string s;
        if (r.ReadString(s)) {
          ArchiveWriter w;
          w.WriteString(s);
          ArchiveReader again(w.bytes());
          std::string back;
          Check(again.ReadString(back) && back == s && again.AtEnd());
        }
        break;
      }
      case 3: {
        std::uint32_t count;
        if (r.ReadCount(count, 128)) Check(std::uint64_t(count) * 128 <= r.remaining());
        break;
      }
      case 4:
        r.Skip(op >> 3);
        break;
      default: {
        std::int32_t n;
        if (r.ReadInt32(n)) r.CheckFits(static_cast<std::uint32_t>(n), 16);
        break;
      }
    }
    Check(r.remaining() <= before);
  }
  Check(!r.ok() || r.AtEnd());
  return 0;
}
