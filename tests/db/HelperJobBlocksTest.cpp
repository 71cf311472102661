// The helper job blocks: the reference bytes of a request and a result, round trips
// of awkward names, and decoders that refuse short blocks and counts the bytes left
// cannot hold.
#include <string>

#include <gtest/gtest.h>

#include "db/HelperJobBlocks.h"
#include "platform/PipeMessage.h"

namespace {

// Pins down the byte layout of the request and result blocks and checks that decoding reverses
// encoding. Hex and Unhex translate between bytes and readable text, so the reference blocks can
// be written out and a mismatch shows as hex digits. ReferenceRequest and ReferenceResult build
// the same content as records, and the tests compare both forms in both directions. The remaining
// tests cut, extend or corrupt such blocks to see what the decoders refuse and what they leave in
// the target.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned, because a byte of 0x80 or above could be negative as char and would index
  // outside kDigits.
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Skips whatever is not a digit or a lowercase a to f, so blanks and bars can group the bytes.
// Uppercase digits are skipped too, so the literals must be lowercase.
std::string Unhex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    // high holds the first digit of a pair, or -1 when none is waiting: "2a" keeps 2, then pushes
    // 2 * 16 + 10 = 42.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// The framed request of one item: program 7 "Ab", engine 12, currency 1, sdate 20000,
// cdate 20100, sgroup 3; account 42/42/7 "Zoë", active 1, uactivedate 20050; payouts 0.
const std::string kFramedRequest = Unhex(
    "8b 00 00 00 | 01 00 00 00 "
    "07 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  0c 00 00 00 00 00 00 00  "
    "00 00 00 00 00 00 00 00 "
    "ff fe ff 02 41 00 62 00 "
    "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 4e 00 00 00 00 00 00 84 4e 00 00 "
    "00 00 00 00 03 00 00 00 00 00 00 00 "
    "2a 00 00 00 00 00 00 00  2a 00 00 00 00 00 00 00  07 00 00 00 00 00 00 00 "
    "ff fe ff 03 5a 00 6f 00 eb 00 "
    "01 00 00 00 52 4e 00 00 | ff fe ff 00 | ff fe ff 00 | 00 00 00 00 | 00");

// Holds the same values as kFramedRequest, so a change to one needs the same change in the other.
// The name is UTF-8 here and UTF-16 in the block: the two bytes C3 AB become the one unit eb 00,
// which is why its length there is 3.
HelperJobRequest ReferenceRequest() {
  CItemDesc item;
  item.program.system_id = 7;
  item.program.engine_id = 12;
  item.program.sname = "Ab";
  item.program.currency = 1;
  item.program.sdate = 20000;
  item.program.cdate = 20100;
  item.program.sgroup_id = 3;
  item.program.deleted = 0;
  item.account.accitem_id = 42;
  item.account.account_id = 42;
  item.account.system_id = 7;
  item.account.aname = "Zo\xC3\xAB";
  item.account.active = 1;
  item.account.uactivedate = 20050;
  HelperJobRequest request;
  request.items.push_back(item);
  return request;
}

// Code 100 with one row: accitem 42, day 20100, totalAmt 12345.
std::string ReferenceResultBytes() {
  // A row is 128 bytes with the numbers stored low byte first: the item at 0, the day at 8 (84 4e
  // is 0x4e84, 20100) and totalAmt at 80 (39 30 is 0x3039, 12345). The rest stays zero.
  std::string row(128, '\0');
  const std::string head = Unhex("2a 00 00 00 00 00 00 00 84 4e 00 00");
  row.replace(0, head.size(), head);
  row.replace(80, 8, Unhex("39 30 00 00 00 00 00 00"));
  // Four bytes of code, 0x64 or 100, then a two-byte row count. With one row that makes 6 + 128 =
  // 134 bytes.
  return Unhex("64 00 00 00 01 00") + row;
}

HelperJobResult ReferenceResult() {
  CStatRow row(20100);
  row.accitem_id = 42;
  row.totalAmt = 12345;
  return {kHelperJobDone, {row}};
}

TEST(HelperJobBlocks, RequestMatchesTheReferenceBytes) {
  const std::string body = EncodeHelperJobRequest(ReferenceRequest());
  // 139 is 0x8b, the length at the front of kFramedRequest, which does not count its own four
  // bytes.
  EXPECT_EQ(body.size(), 139u);
  EXPECT_EQ(Hex(platform::FramePipeMessage(body)), Hex(kFramedRequest));

  HelperJobRequest read;
  // Drops the four length bytes, since the decoder takes the body alone.
  ASSERT_TRUE(DecodeHelperJobRequest(std::string_view(kFramedRequest).substr(4), read));
  ASSERT_EQ(read.items.size(), 1u);
  EXPECT_EQ(read.items[0].program, ReferenceRequest().items[0].program);
  EXPECT_EQ(read.items[0].account, ReferenceRequest().items[0].account);
  EXPECT_EQ(read.items[0].account.aname, "Zo\xC3\xAB");
  EXPECT_FALSE(read.payouts);
}

TEST(HelperJobBlocks, ResultMatchesTheReferenceBytes) {
  const std::string expected = ReferenceResultBytes();
  ASSERT_EQ(expected.size(), 134u);
  EXPECT_EQ(Hex(EncodeHelperJobResult(ReferenceResult())), Hex(expected));

  HelperJobResult read;
  ASSERT_TRUE(DecodeHelperJobResult(expected, read));
  EXPECT_EQ(read.code, 100);
  ASSERT_EQ(read.rows.size(), 1u);
  EXPECT_EQ(read.rows[0], ReferenceResult().rows[0]);
}

TEST(HelperJobBlocks, NamesAndFlagsCrossUnchanged) {
  HelperJobRequest request = ReferenceRequest();
  CItemDesc second = request.items[0];
  // A negative id shows that the sign survives the eight-byte form.
  second.program.system_id = -5;
  second.program.psystem_id = 7;
  second.program.sname = std::string(300, 'p');          // 300 units: the u16 length form
  second.account.aname = "-x \"Zo\xC3\xAB\" a \xF0\x9F\x98\x80";  // quotes and a non-BMP character
  second.account.subVal = "sub'1";
  second.account.subName = "\xE6\x97\xA5\xE6\x9C\xAC";
  second.account.deleted = 1;
  request.items.push_back(second);
  request.payouts = true;

  HelperJobRequest read;
  ASSERT_TRUE(DecodeHelperJobRequest(EncodeHelperJobRequest(request), read));
  ASSERT_EQ(read.items.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.items[i].program, request.items[i].program) << i;
    EXPECT_EQ(read.items[i].account, request.items[i].account) << i;
  }
  EXPECT_TRUE(read.payouts);

  // Any non-zero flag byte is set.
  std::string body = EncodeHelperJobRequest(ReferenceRequest());
  body.back() = '\x02';
  ASSERT_TRUE(DecodeHelperJobRequest(body, read));
  EXPECT_TRUE(read.payouts);

  // Many rows in a result.
  HelperJobResult result{kHelperJobStopped, {}};
  // 71 rows, among them day 0 and negative mtime values, so more than the single-row count and
  // positive numbers are covered.
  for (int d = 0; d < 70000; d += 997) {
    CStatRow row(d);
    row.accitem_id = d + 1;
    row.mtime = -d;
    row.rebillAmt = 3LL * d;
    result.rows.push_back(row);
  }
  HelperJobResult back;
  ASSERT_TRUE(DecodeHelperJobResult(EncodeHelperJobResult(result), back));
  EXPECT_EQ(back.code, kHelperJobStopped);
  EXPECT_EQ(back.rows, result.rows);
}

TEST(HelperJobBlocks, CarriedFieldsOnly) {
  // dgroup, dgroupp, dgroupn and the account list's own fields do not travel.
  HelperJobRequest request = ReferenceRequest();
  request.items[0].program.dgroup = 4;
  request.items[0].program.dgroupp = 12;
  request.items[0].program.dgroupn = "g";
  request.items[0].sharePct = 5000;
  request.items[0].isMinus = 1;
  // The bytes are the same with and without these values, so the receiving side cannot learn them.
  EXPECT_EQ(EncodeHelperJobRequest(request), EncodeHelperJobRequest(ReferenceRequest()));
}

TEST(HelperJobBlocks, EmptyRequestMeansClose) {
  // A count below 1 is the close request: nothing after it is read.
  for (const char* hex : {"00 00 00 00", "00 00 00 00 01", "ff ff ff ff", "00 00 00 80 ff"}) {
    // Starts with one item, so the check below proves that a close request empties the target.
    HelperJobRequest read = ReferenceRequest();
    ASSERT_TRUE(DecodeHelperJobRequest(Unhex(hex), read)) << hex;
    EXPECT_TRUE(read.items.empty()) << hex;
    EXPECT_FALSE(read.payouts) << hex;
  }
  // The encoder still writes the flag byte after a count of 0, although the decoder accepts the
  // four count bytes alone.
  EXPECT_EQ(Hex(EncodeHelperJobRequest({})), "00 00 00 00 00");
}

TEST(HelperJobBlocks, ShortBlocksFailAndLeaveTheTargetAlone) {
  const std::string request = EncodeHelperJobRequest(ReferenceRequest());
  for (std::size_t n = 0; n < request.size(); ++n) {
    HelperJobRequest read = ReferenceRequest();
    // The block holds payouts as false, so a decoder that wrote into the target before it knew the
    // block was complete would be caught here.
    read.payouts = true;
    EXPECT_FALSE(DecodeHelperJobRequest(std::string_view(request).substr(0, n), read)) << n;
    EXPECT_TRUE(read.payouts) << n;
    EXPECT_EQ(read.items.size(), 1u) << n;
  }
  const std::string result = ReferenceResultBytes();
  for (std::size_t n = 0; n < result.size(); ++n) {
    // 7 differs from the 100 in the block, for the same reason.
    HelperJobResult read{7, {}};
    EXPECT_FALSE(DecodeHelperJobResult(std::string_view(result).substr(0, n), read)) << n;
    EXPECT_EQ(read.code, 7) << n;
  }
  // Bytes after the last field are not part of the block.
  HelperJobResult read;
  EXPECT_TRUE(DecodeHelperJobResult(result + "xyz", read));
  HelperJobRequest readRequest;
  EXPECT_TRUE(DecodeHelperJobRequest(request + "xyz", readRequest));
}

TEST(HelperJobBlocks, CountsBeyondTheBytesLeftAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    // Chooses the decoder: true for a request, false for a result.
    bool request;
  };
  // A decoder must hold each count against the bytes left before it makes room for that many
  // entries. In the first row ff ff in place of the short count announces a four-byte count. In
  // the last, four empty 8-byte fields lead to a name whose length grows in steps: ff, then ff ff,
  // then the four-byte ff ff ff ff.
  const Case cases[] = {
      {"result count 0xFFFFFFFF, 10 bytes left",
       Unhex("64 00 00 00 ff ff ff ff ff ff") + std::string(10, '\0'), false},
      {"result count 0xFFFE, one row", Unhex("64 00 00 00 fe ff") + std::string(128, '\0'), false},
      {"result count 2, one row", Unhex("64 00 00 00 02 00") + std::string(128, '\0'), false},
      {"request count 0x7FFFFFFF", Unhex("ff ff ff 7f") + std::string(10, '\0'), true},
      {"request count 2, one item", Unhex("02 00 00 00") + EncodeHelperJobRequest(ReferenceRequest()).substr(4), true},
      {"name of 0xFFFFFFFF units",
       Unhex("01 00 00 00") + std::string(32, '\0') + Unhex("ff fe ff ff ff ff ff ff ff ff") +
           std::string(200, '\0'),
       true},
  };
  for (const Case& c : cases) {
    if (c.request) {
      HelperJobRequest read;
      EXPECT_FALSE(DecodeHelperJobRequest(c.bytes, read)) << c.what;
    } else {
      HelperJobResult read;
      EXPECT_FALSE(DecodeHelperJobResult(c.bytes, read)) << c.what;
    }
  }
}

}  // namespace
