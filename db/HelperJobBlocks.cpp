/*
 * Packs the request and the result of a helper job into byte blocks and unpacks them again. Each
 * decoder reads the fields in exactly the order its encoder writes them, so the two have to change
 * together. Decoding fills a local object and moves it to the caller's only once all needed fields
 * were read.
 */
#include "db/HelperJobBlocks.h"

#include "db/Archive.h"

namespace {

// The smallest item: four int64 ids, an empty name and ten int32 fields (program),
// three int64 ids, three empty strings and three int32 fields (account).
constexpr std::size_t kMinItemBytes = (4 * 8 + 4 + 10 * 4) + (3 * 8 + 3 * 4 + 3 * 4);

}  // namespace

std::string EncodeHelperJobRequest(const HelperJobRequest& request) {
  ArchiveWriter out;
  out.WriteInt32(static_cast<std::int32_t>(request.items.size()));
  for (const CItemDesc& item : request.items) {
    item.program.Serialize(out);
    item.account.Serialize(out);
  }
  out.WriteByte(request.payouts ? 1 : 0);
  return out.Take();
}

bool DecodeHelperJobRequest(std::string_view body, HelperJobRequest& out) {
  ArchiveReader in(body);
  std::int32_t count = 0;
  if (!in.ReadInt32(count)) return false;
  HelperJobRequest read;
  // Catches negative counts too, before the casts to unsigned below would turn them into huge
  // numbers. The caller gets a default request, with no items and payouts off.
  if (count < 1) {
    out = std::move(read);
    return true;
  }
  // An item takes at least 76 + 48 = 124 bytes, so a count of 1000 needs 124000 bytes left.
  // Checking before resize keeps a damaged count from causing a huge allocation.
  if (!in.CheckFits(static_cast<std::uint64_t>(count), kMinItemBytes)) return false;
  read.items.resize(static_cast<std::size_t>(count));
  for (CItemDesc& item : read.items) {
    if (!item.program.Deserialize(in) || !item.account.Deserialize(in)) return false;
  }
  std::uint8_t payouts = 0;
  if (!in.ReadByte(payouts)) return false;
  read.payouts = payouts != 0;
  // Reached only after the last field was read; the earlier failure returns leave `out` as it was.
  out = std::move(read);
  return true;
}

std::string EncodeHelperJobResult(const HelperJobResult& result) {
  ArchiveWriter out;
  out.WriteInt32(result.code);
  SerializeStatRows(result.rows, out);
  return out.Take();
}

bool DecodeHelperJobResult(std::string_view body, HelperJobResult& out) {
  ArchiveReader in(body);
  HelperJobResult read;
  if (!in.ReadInt32(read.code)) return false;
  if (!DeserializeStatRows(in, read.rows)) return false;
  out = std::move(read);
  return true;
}
