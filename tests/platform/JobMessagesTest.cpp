// Text messages of the job pipes: byte-exact framed bodies, strict parsing, and a
// helper stream where a binary block follows "8" by position.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"

namespace {

using namespace platform;

// Gives two lower-case digits a byte with single spaces between, the notation of the expected
// strings in the tables: byte 0x2d becomes "2d". The loop variable is an unsigned char so that a
// byte of 0x80 or more cannot turn into a negative index into kDigits.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Counters run upward from first, so a counter dropped or put in the wrong place changes the
// result: Row(20100, -1) holds -1 to 11. Starting at INT64_MIN is fine, but a first within 12 of
// INT64_MAX would overflow.
ReportedRow Row(std::int32_t day, std::int64_t first) {
  ReportedRow row;
  row.day = day;
  for (std::size_t i = 0; i < row.counters.size(); ++i)
    row.counters[i] = first + static_cast<std::int64_t>(i);
  return row;
}

// The four bytes in front are the body's length, lowest byte first, and do not count themselves.
// "0 50 100 0 1 42" has 15 characters, hence 0f 00 00 00.
TEST(JobMessages, FramedBytesAreExact) {
  ProgressMessage one{50, 100, false, {42}};
  ProgressMessage list{75, 100, false, {42, 43}};
  ResultMessage final{0, {{42, std::nullopt}}};
  struct Case {
    std::string body;
    const char* bytes;
  } cases[] = {
      {FormatParentIdMessage(8000), "04 00 00 00 38 30 30 30"},
      {FormatJobIdMessage(1234567890123),
       "0d 00 00 00 31 32 33 34 35 36 37 38 39 30 31 32 33"},
      {FormatProgressMessage(one), "0f 00 00 00 30 20 35 30 20 31 30 30 20 30 20 31 20 34 32"},
      {FormatResultMessage(final), "0a 00 00 00 31 20 30 20 31 20 34 32 20 30"},
      {FormatProgressMessage(list),
       "12 00 00 00 30 20 37 35 20 31 30 30 20 30 20 32 20 34 32 20 34 33"},
      {FormatHelperProgress({1, -3}), "06 00 00 00 33 20 31 20 2d 33"},
      {FormatHelperEnded(), "01 00 00 00 38"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(FramePipeMessage(c.body)), c.bytes) << c.body;

  // An empty id list still writes its count, the last 0, and reload is written as 1.
  EXPECT_EQ(FormatProgressMessage({50, 100, true, {}}), "0 50 100 1 0");
  // After the kind 1 come code -4, one entry, id 7, the row flag 1, day 20100 and the 13 counters.
  EXPECT_EQ(FormatResultMessage({-4, {{7, Row(20100, -1)}}}),
            "1 -4 1 7 1 20100 -1 0 1 2 3 4 5 6 7 8 9 10 11");
}

TEST(JobMessages, ResultEntriesWithAndWithoutRows) {
  // Entry 42 has flag 0, so the next number is already the id of the following entry. Entry 43 has
  // flag 1 and takes a day and 13 counters, each too large for 32 bits.
  std::string body = "1 0 2 42 0 43 1 20100";
  for (int c = 1; c <= 13; ++c) body += " " + std::to_string(c * 1000000000000LL);
  std::string error;
  const auto report = ParseDownloadWindowReport(body, error);
  ASSERT_TRUE(report) << error;
  const auto& result = std::get<ResultMessage>(*report);
  EXPECT_EQ(result.code, 0);
  ASSERT_EQ(result.entries.size(), 2u);
  EXPECT_EQ(result.entries[0].accitemId, 42);
  EXPECT_FALSE(result.entries[0].row);
  EXPECT_EQ(result.entries[1].accitemId, 43);
  ASSERT_TRUE(result.entries[1].row);
  EXPECT_EQ(result.entries[1].row->day, 20100);
  EXPECT_EQ(result.entries[1].row->counters[0], 1000000000000LL);
  EXPECT_EQ(result.entries[1].row->counters[12], 13000000000000LL);
}

TEST(JobMessages, FormattedMessagesParseBack) {
  const ProgressMessage progress{-5, 70000, true, {1, -2, INT64_MAX, INT64_MIN}};
  // Id 9 appears twice, once with a row and once without: entries must come back in order, with
  // duplicates neither merged nor dropped.
  const ResultMessage result{-6, {{9, Row(-1, INT64_MIN)}, {9, std::nullopt}, {10, Row(0, 0)}}};
  std::string error;
  auto p = ParseDownloadWindowReport(FormatProgressMessage(progress), error);
  ASSERT_TRUE(p) << error;
  const auto& gotP = std::get<ProgressMessage>(*p);
  EXPECT_EQ(gotP.done, progress.done);
  EXPECT_EQ(gotP.total, progress.total);
  EXPECT_EQ(gotP.reload, progress.reload);
  EXPECT_EQ(gotP.accitemIds, progress.accitemIds);

  auto r = ParseDownloadWindowReport(FormatResultMessage(result), error);
  ASSERT_TRUE(r) << error;
  const auto& gotR = std::get<ResultMessage>(*r);
  ASSERT_EQ(gotR.entries.size(), result.entries.size());
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    EXPECT_EQ(gotR.entries[i].accitemId, result.entries[i].accitemId);
    // Must stop the test on a mismatch, because the lines below dereference both rows once the
    // expected one is present.
    ASSERT_EQ(gotR.entries[i].row.has_value(), result.entries[i].row.has_value());
    if (result.entries[i].row) {
      EXPECT_EQ(gotR.entries[i].row->day, result.entries[i].row->day);
      EXPECT_EQ(gotR.entries[i].row->counters, result.entries[i].row->counters);
    }
  }
}

TEST(JobMessages, DownloadWindowReportsAreParsedStrictly) {
  struct Case {
    const char* body;
    bool valid;
  } cases[] = {
      {"0 50 100 0 1 42", true},
      {" \t0  50\r\n100 0 1 42 ", true},      // any white-space run separates
      {"0 50 100 7 0", true},                  // reload: any non-zero number is 1
      {"1 0 1 42 0", true},
      {"", false},
      {"   ", false},
      {"0 50 100 0 2 42", false},              // count beyond the ids present
      {"0 50 100 0 1 42 43", false},           // trailing number
      {"1 0 1 42 0 x", false},                 // trailing garbage
      {"0 50 100 0 1 4x2", false},             // not a number
      {"0 +50 100 0 1 42", false},
      {"0 50 100 0 -1", false},                // negative count
      {"1 0 1 42 2", false},                   // hasRow neither 0 nor 1
      {"1 0 1 42 1 20100 1 2 3", false},       // row cut short
      {"0 50 100 0 1 9223372036854775808", false},  // beyond int64
      {"1 0 1 42 1 2147483648 0 0 0 0 0 0 0 0 0 0 0 0 0", false},  // day beyond int32
      {"3 1 -3", false},                       // a helper message
      {"2", false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto report = ParseDownloadWindowReport(c.body, error);
    EXPECT_EQ(report.has_value(), c.valid) << '"' << c.body << '"';
    // The error text must be set exactly when parsing fails. The string is new for each case, so
    // no earlier message can satisfy the check.
    EXPECT_EQ(error.empty(), c.valid) << '"' << c.body << "\": " << error;
  }
}

TEST(JobMessages, IdMessages) {
  EXPECT_EQ(ParseIdMessage("8000"), 8000);
  // INT64_MIN is written as a subtraction because 9223372036854775808 alone does not fit a long
  // long.
  EXPECT_EQ(ParseIdMessage(FormatJobIdMessage(-9223372036854775807LL - 1)), INT64_MIN);
  EXPECT_FALSE(ParseIdMessage(""));
  EXPECT_FALSE(ParseIdMessage("12 13"));
  EXPECT_FALSE(ParseIdMessage("12x"));
}

TEST(JobMessages, HelperNotices) {
  std::string error;
  auto n = ParseHelperNotice("3 1 -3", error);
  ASSERT_TRUE(n) << error;
  EXPECT_EQ(std::get<HelperProgress>(*n).done, 1);
  EXPECT_EQ(std::get<HelperProgress>(*n).total, -3);
  n = ParseHelperNotice("8", error);
  ASSERT_TRUE(n) << error;
  EXPECT_TRUE(std::holds_alternative<HelperEnded>(*n));
  // The last text reaches the parser as just "d", since a const char* ends at its first zero byte.
  for (const char* bad : {"8 1", "3 1", "3 1 2 3", "0 50 100 0 1 42", "", "d\0\0\0"}) {
    // Without this, the text left by the previous bad message would hide a failure that sets none.
    error.clear();
    EXPECT_FALSE(ParseHelperNotice(bad, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// The helper's pipe 2 as the main program reads it: texts, except that the message
// after "8" is the result block, taken by position and never parsed as text.
TEST(JobMessages, HelperStreamWithABlockAfterEnded) {
  // The explicit length 6 keeps the zero bytes, at which the literal would otherwise be cut. With
  // the 128 zeros the block is 134 bytes long.
  const std::string block = std::string("\x64\0\0\0\x01\0", 6) + std::string(128, '\0');
  // The progress after the block checks that exactly one message is taken by position and that
  // text parsing then resumes.
  const std::vector<std::string> sent = {FormatHelperProgress({1, -3}), FormatHelperEnded(), block,
                                         FormatHelperProgress({2, 5})};
  std::string stream;
  for (const auto& m : sent) stream += FramePipeMessage(m);

  // Fixed seeds give the same cuts on every run, so a failure can be repeated.
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937 rng(seed);
    PipeFramer framer;
    std::string log;
    for (std::size_t pos = 0; pos < stream.size();) {
      // Pieces are 1 to 40 bytes, never 0, so the loop always advances. Cuts can fall inside a
      // length prefix, and the 138-byte frame of the block always spans several pieces.
      const std::size_t n = std::min<std::size_t>(stream.size() - pos, rng() % 40 + 1);
      ASSERT_TRUE(framer.Feed(std::string_view(stream).substr(pos, n), log));
      pos += n;
    }
    std::vector<HelperProgress> progress;
    std::vector<std::string> blocks;
    bool blockDue = false;
    std::string m, error;
    // Reading starts only after the whole stream was fed, so the framer has to hold several
    // finished messages and hand them out in order.
    while (framer.Next(m)) {
      // This check comes before parsing: the block starts with "d", which ParseHelperNotice
      // refuses.
      if (blockDue) {
        blocks.push_back(m);
        blockDue = false;
        continue;
      }
      const auto notice = ParseHelperNotice(m, error);
      ASSERT_TRUE(notice) << error;
      if (std::holds_alternative<HelperEnded>(*notice)) blockDue = true;
      else progress.push_back(std::get<HelperProgress>(*notice));
    }
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].total, -3);
    EXPECT_EQ(progress[1].done, 2);
    // Compares whole strings, zero bytes included, and also fails if a second message was taken
    // for a block.
    EXPECT_EQ(blocks, std::vector<std::string>{block});
  }
}

}  // namespace
