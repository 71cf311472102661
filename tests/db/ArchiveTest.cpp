// The archive byte stream: string and count forms, little-endian fields, the two
// helper blocks built field by field, and a reader that never trusts a length.
#include <string>

#include <gtest/gtest.h>

#include "db/Archive.h"
#include "db/TextUtil.h"

namespace {

// Renders bytes as lower-case hex pairs with one space between them and none at the ends, the same
// form as the expected literals, so a failed comparison prints readable bytes.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte such as 0xff read as a signed char would be negative and
  // index outside kDigits after the shift.
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Turns hex text back into bytes, pairing digits through high, where -1 means no half byte is
// waiting. For "2c", high becomes 2, then 2 * 16 + 12 gives 0x2c. Spaces and anything else outside
// 0-9 and a-f are skipped, and a last unpaired digit is dropped.
std::string Unhex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// The marker ff fe ff is followed by the shortest length form that fits: one byte up to 254, then
// ff and 16 bits up to 65533, then ff ff ff and 32 bits. The cases sit on both sides of each
// switch; 70000 is 0x11170, hence 70 11 01 00.
TEST(Archive, StringPrefixesByLengthInUnits) {
  struct Case {
    std::size_t units;
    const char* prefix;
  } cases[] = {
      {0, "ff fe ff 00"},
      {254, "ff fe ff fe"},
      {255, "ff fe ff ff ff 00"},
      {300, "ff fe ff ff 2c 01"},
      {65533, "ff fe ff ff fd ff"},
      {65534, "ff fe ff ff ff ff fe ff 00 00"},
      {70000, "ff fe ff ff ff ff 70 11 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    const std::string text(c.units, 'a');
    ArchiveWriter w;
    w.WriteString(text);
    const std::string prefix = Unhex(c.prefix);
    // Each 'a' becomes one two-byte unit, so the body takes 2 * units bytes. This check covers the
    // body's size, and the read back below covers its content.
    ASSERT_EQ(w.bytes().size(), prefix.size() + 2 * c.units);
    EXPECT_EQ(Hex(w.bytes().substr(0, prefix.size())), c.prefix);

    ArchiveReader r(w.bytes());
    std::string back;
    ASSERT_TRUE(r.ReadString(back));
    EXPECT_EQ(back, text);
    EXPECT_TRUE(r.AtEnd());
  }
}

// The length counts UTF-16 units, not input bytes or characters. U+1F600 takes four bytes in UTF-8
// but is the pair D83D DE00 in UTF-16, so its length byte is 02.
TEST(Archive, StringsAreUtf16LeAndANonBmpCharacterCountsTwoUnits) {
  ArchiveWriter w;
  w.WriteString("Zo\xC3\xAB");
  w.WriteString("\xF0\x9F\x98\x80");  // U+1F600
  w.WriteString("say \"hi\"");
  // 18 bytes cover the first two strings: 4 + 3 * 2 = 10 and 4 + 2 * 2 = 8. The third is checked
  // by the round trip alone.
  EXPECT_EQ(Hex(w.bytes().substr(0, 18)),
            "ff fe ff 03 5a 00 6f 00 eb 00 ff fe ff 02 3d d8 00 de");
  ArchiveReader r(w.bytes());
  std::string a, b, c;
  EXPECT_TRUE(r.ReadString(a) && r.ReadString(b) && r.ReadString(c));
  EXPECT_EQ(a, "Zo\xC3\xAB");
  EXPECT_EQ(b, "\xF0\x9F\x98\x80");
  EXPECT_EQ(c, "say \"hi\"");
  EXPECT_TRUE(r.AtEnd());
}

// Counts have no marker: 16 bits up to 0xFFFE, and ff ff announces a 32-bit value. Unlike in
// string lengths, 0xFFFE still fits the short form here.
TEST(Archive, CountsAndIntegers) {
  struct Case {
    std::uint32_t count;
    const char* bytes;
  } cases[] = {
      {0, "00 00"}, {1, "01 00"}, {0xFFFE, "fe ff"}, {0xFFFF, "ff ff ff ff 00 00"},
      {0xFFFFFFFF, "ff ff ff ff ff ff"},
  };
  for (const Case& c : cases) {
    ArchiveWriter w;
    w.WriteCount(c.count);
    EXPECT_EQ(Hex(w.bytes()), c.bytes);
    ArchiveReader r(w.bytes());
    std::uint32_t back = 7;
    // An item size of 0 asks for no bytes behind the count, so even 0xFFFFFFFF is accepted at the
    // end of the data.
    EXPECT_TRUE(r.ReadCount(back, 0));
    EXPECT_EQ(back, c.count);
  }

  ArchiveWriter w;
  w.WriteInt32(-2);
  w.WriteInt64(0x0102030405060708);
  w.WriteByte(0xAB);
  w.WriteZeros(2);
  EXPECT_EQ(Hex(w.bytes()), "fe ff ff ff 08 07 06 05 04 03 02 01 ab 00 00");
  ArchiveReader r(w.bytes());
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint8_t b = 0;
  EXPECT_TRUE(r.ReadInt32(i32) && r.ReadInt64(i64) && r.ReadByte(b) && r.Skip(2));
  EXPECT_EQ(i32, -2);
  EXPECT_EQ(i64, 0x0102030405060708);
  EXPECT_EQ(b, 0xAB);
  EXPECT_TRUE(r.AtEnd());
}

TEST(Archive, ReaderNeverTrustsALengthOrCountBeyondTheBytesLeft) {
  struct Case {
    const char* what;
    bool string;  // read as a string, else as a count of 128-byte rows
    std::string bytes;
  } cases[] = {
      {"count 0xFFFFFFFF, 10 bytes left", false, Unhex("ff ff ff ff ff ff") + std::string(10, '\0')},
      {"count 2 rows, one row left", false, Unhex("02 00") + std::string(128, '\0')},
      {"count cut short", false, Unhex("ff ff 01 00")},
      {"string of 300 units, 10 bytes left", true, Unhex("ff fe ff ff 2c 01") + std::string(10, 'a')},
      {"string of 2^32-2 units", true, Unhex("ff fe ff ff ff ff fe ff ff ff") + "ab"},
      {"string length cut short", true, Unhex("ff fe ff ff 2c")},
      {"no UTF-16 marker", true, Unhex("03 61 62 63")},
      {"second marker", true, Unhex("ff fe ff ff fe ff 01 61 00")},
      {"odd byte count", true, Unhex("ff fe ff 01 61")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveReader r(c.bytes);
    if (c.string) {
      // The old value, like the 9 for counts below, shows that a failed read clears its output
      // instead of leaving it untouched.
      std::string s = "old";
      EXPECT_FALSE(r.ReadString(s));
      EXPECT_EQ(s, "");
    } else {
      std::uint32_t count = 9;
      EXPECT_FALSE(r.ReadCount(count, 128));
      EXPECT_EQ(count, 0u);
    }
    EXPECT_FALSE(r.ok());
    // The failure sticks, even for a read that the bytes could have served.
    std::uint8_t b = 1;
    EXPECT_FALSE(r.ReadByte(b));
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(r.AtEnd());
  }
  const std::string fiveItems = Unhex("05 00 00 00 01");
  ArchiveReader r(fiveItems);
  std::int32_t n = 0;
  EXPECT_TRUE(r.ReadInt32(n));
  EXPECT_FALSE(r.CheckFits(static_cast<std::uint32_t>(n), 1));  // 5 items, 1 byte left
  std::int64_t cut = 0;
  const std::string three = Unhex("01 02 03");
  // An int64 needs eight bytes and only three are there, so fixed-size fields are bounded as well.
  EXPECT_FALSE(ArchiveReader(three).ReadInt64(cut));
}

// The helper request and result blocks, laid out field by field with the primitives,
// match the reference bytes (the block codecs build on exactly this).
TEST(Archive, HelperBlocksFromTheirFields) {
  ArchiveWriter request;
  request.WriteInt32(1);  // one item
  // program part: system_id, psystem_id, engine_id, alias_id, sname, then ten int32
  for (std::int64_t v : {7, 0, 12, 0}) request.WriteInt64(v);
  request.WriteString("Ab");
  for (std::int32_t v : {1, 0, 0, 0, 20000, 0, 20100, 0, 3, 0}) request.WriteInt32(v);
  // account part: accitem_id, account_id, system_id, aname, active, uactivedate,
  // subVal, subName, deleted
  for (std::int64_t v : {42, 42, 7}) request.WriteInt64(v);
  request.WriteString("Zo\xC3\xAB");
  request.WriteInt32(1);
  request.WriteInt32(20050);
  request.WriteString("");
  request.WriteString("");
  request.WriteInt32(0);
  request.WriteByte(0);  // payouts phase
  EXPECT_EQ(Hex(request.bytes()),
            "01 00 00 00 "
            "07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0c 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 "
            "ff fe ff 02 41 00 62 00 "
            "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 4e 00 00 00 00 00 00 84 4e 00 00 "
            "00 00 00 00 03 00 00 00 00 00 00 00 "
            "2a 00 00 00 00 00 00 00 2a 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 "
            "ff fe ff 03 5a 00 6f 00 eb 00 "
            "01 00 00 00 52 4e 00 00 ff fe ff 00 ff fe ff 00 00 00 00 00 00");
  // 4 for the item count, 32 + 8 + 40 = 80 for the program part, 24 + 10 + 8 + 8 + 4 = 54 for the
  // account part and 1 for the phase. An empty string still takes four bytes.
  EXPECT_EQ(request.bytes().size(), 139u);

  ArchiveWriter result;
  result.WriteInt32(100);
  result.WriteCount(1);
  result.WriteInt64(42);     // accitem_id
  result.WriteInt32(20100);  // sDate
  // With these four bytes a row is 8 + 4 + 4 + 8 + 13 * 8 = 128 bytes, the row size used for the
  // counts in the reader test.
  result.WriteZeros(4);      // padding, always zero
  result.WriteInt64(0);      // mtime
  for (int i = 0; i < 13; ++i) result.WriteInt64(i == 7 ? 12345 : 0);  // totalAmt is 8th
  ASSERT_EQ(result.bytes().size(), 134u);
  EXPECT_EQ(Hex(result.bytes().substr(0, 18)),
            "64 00 00 00 01 00 2a 00 00 00 00 00 00 00 84 4e 00 00");
  // The row starts at byte 6, after the int32 and the short count. Within it, 24 bytes precede the
  // amounts and seven amounts of 8 bytes precede this one: 24 + 56 = 80. 12345 is 0x3039, stored
  // as 39 30.
  EXPECT_EQ(Hex(result.bytes().substr(6 + 80, 8)), "39 30 00 00 00 00 00 00");
}

}  // namespace
