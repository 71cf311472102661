// Statistics files: the files are written here, byte by byte, as the other tool writes
// them (a serialization header, block-data segments, big-endian day records), then
// read, checked and imported into accounts of the exchange fixture.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>

#include "db/DayNumber.h"
#include "db/StatsQueries.h"
#include "settings/StatsFileImport.h"
#include "tests/settings/SettingsSupport.h"

namespace {

using testsupport::SettingsFixture;

// Builds statistics files with DatFile and checks them at three stages. ParseStatsFile turns the
// bytes into day rows or a short error text, PlanStatsFileRows decides which rows are new, and
// ImportStatsFiles reads files from disk and stores their rows for an account line. Days in a file
// count from 1 January 2000, so kBase links them to the day numbers in rows and in the database.
// The import tests write their files into dir_ and read the stats table back with raw queries.
const int kBase = DateToDayNumber(2000, 1, 1);

// A payload (16 header bytes, then records) and the file around it.
class DatFile {
 public:
  // Header bytes come with every payload, so the case of a header cut short has to spell out its
  // bytes by hand.
  DatFile() { bytes_.append(16, '\x11'); }

  DatFile& Raw(std::string_view b) { return bytes_.append(b), *this; }
  // Writes the highest byte first and keeps only the low `width` bytes: Int(7, 4) gives 00 00 00
  // 07. A width below the field's real size is how the tests cut a record short.
  DatFile& Int(std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  // A record of kind 0 takes 7 bytes: day, kind and value. The cast keeps negative days in two's
  // complement, so -3 is written as FF FD.
  DatFile& Value(int day, std::int32_t value) {
    return Int(static_cast<std::uint16_t>(day), 2).Int(0, 1).Int(static_cast<std::uint32_t>(value), 4);
  }
  // A record of kind 1 adds a flag word, one 4-byte counter for each flag set, lowest bit first,
  // and the amount. Nothing here compares the counters with the flags; a caller that passes a
  // different number writes a file whose later fields are misread.
  DatFile& Full(int day, std::int32_t value, int flags, std::vector<std::int32_t> counters, double amount) {
    Int(static_cast<std::uint16_t>(day), 2).Int(1, 1).Int(static_cast<std::uint32_t>(value), 4);
    Int(static_cast<std::uint16_t>(flags), 2);
    for (std::int32_t c : counters) Int(static_cast<std::uint32_t>(c), 4);
    // The amount is stored as the bit pattern of the double, highest byte first like the integers.
    return Int(std::bit_cast<std::uint64_t>(amount), 8);
  }
  // The end mark takes the place of the next record's day, so a record for day 0 would begin with
  // the same two bytes.
  DatFile& End() { return Int(0, 2); }

  const std::string& payload() const { return bytes_; }
  // The file: magic, then the payload in 0x77 segments of at most `chunk` bytes; the
  // last `rawTail` bytes (fewer than 5) follow unwrapped, as the writer leaves them.
  std::string File(std::size_t chunk = 255, std::size_t rawTail = 0) const {
    // The explicit length is needed because the third byte is zero and would otherwise end the
    // literal.
    std::string out("\xAC\xED\x00\x05", 4);
    // `rawTail` may not exceed the payload size, or this unsigned difference wraps around.
    const std::size_t wrapped = bytes_.size() - rawTail;
    for (std::size_t at = 0; at < wrapped; at += chunk) {
      const std::size_t n = std::min(chunk, wrapped - at);
      out += '\x77';
      // The length has a single byte, so `chunk` must stay between 1 and 255; with 0 the loop
      // would never advance.
      out += static_cast<char>(n);
      out += bytes_.substr(at, n);
    }
    return out + bytes_.substr(wrapped);
  }
  // The payload in one 0x7A segment.
  std::string LongFile() const {
    std::string out("\xAC\xED\x00\x05\x7A", 5);
    // This form has a 4-byte length, highest byte first, so one segment can hold a payload of more
    // than 255 bytes.
    for (int i = 3; i >= 0; --i) out += static_cast<char>((bytes_.size() >> (8 * i)) & 0xFF);
    return out + bytes_;
  }

 private:
  std::string bytes_;
};

// Folds success and failure into one string, so a case needs a single comparison. On an error
// `rows` is left as it was.
std::string Parse(const std::string& file, std::vector<CStatRow>* rows = nullptr) {
  std::vector<CStatRow> out;
  std::string error;
  if (!ParseStatsFile(file, out, error)) return error;
  if (rows) *rows = out;
  return "ok";
}

TEST(stats_file, BadFilesAreRefusedWithTheirErrorText) {
  const std::string good = DatFile().Value(5, 1).End().File();
  // Declares 2147483647 bytes but supplies only 40, so the length has to be checked against the
  // file before it is used.
  std::string huge = good.substr(0, 4) + std::string("\x7A\x7F\xFF\xFF\xFF", 5) + std::string(40, '\0');
  // 0xC8 declares 200 bytes where 10 follow.
  std::string overlong = good.substr(0, 4) + "\x77\xC8" + std::string(10, '\0');
  std::string badMagic = good;
  badMagic[3] = '\x06';
  std::string badTag = good;
  badTag[4] = '\x70';
  // The "pm" texts list the flag word and up to five bytes after it, all as signed numbers. Flags
  // 2 | 32 give 34, followed by the counter 00 00 00 01 and the first byte of the amount:
  // 34/0/0/0/1/0. In the last case 0x8000 reads as -32768 and only FF 01 remain, giving -1/1.
  const struct {
    const char* what;
    std::string file;
    std::string error;
  } cases[] = {
      {"nine bytes", good.substr(0, 9), "file empty"},
      {"nothing at all", "", "file empty"},
      {"wrong magic", badMagic, "jsx"},
      {"unknown segment tag", badTag, "jsx"},
      {"segment length beyond the file (4 bytes)", huge, "jsx"},
      {"segment length beyond the file (1 byte)", overlong, "jsx"},
      {"payload shorter than its header", std::string("\xAC\xED\x00\x05\x77\x0A", 6) + std::string(10, '\x11'), "PI"},
      {"record cut in its value", DatFile().Int(5, 2).Int(0, 1).Int(7, 2).File(), "PI"},
      {"record cut in a counter", DatFile().Int(5, 2).Int(1, 1).Int(7, 4).Int(2, 2).Int(1, 2).File(), "PI"},
      {"double cut short", DatFile().Int(5, 2).Int(1, 1).Int(7, 4).Int(0, 2).Int(1, 4).File(), "PD"},
      {"amount not a number", DatFile().Full(5, 0, 0, {}, std::nan("")).End().File(), "PD"},
      {"amount out of range", DatFile().Full(5, 0, 0, {}, 1e300).End().File(), "PD"},
      {"unknown record kind", DatFile().Int(5, 2).Int(2, 1).Int(7, 4).End().File(), "r1"},
      {"records without their end", DatFile().Value(5, 1).File(), "PI"},
      {"flag bit 5", DatFile().Full(5, 0, 2 | 32, {1}, 0).End().File(), "pm/34/0/0/0/1/0"},
      {"flag bit 15, two bytes left", DatFile().Int(5, 2).Int(1, 1).Int(0, 4).Int(0x8000, 2).Int(0xFF01, 2).File(),
       "pm/-32768/-1/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.file), c.error) << c.what;
}

TEST(stats_file, RecordsBecomeRowsSortedByDay) {
  DatFile f;
  // Flags 2 and 8 are set, so the counters 100 and 3 go to rawHits and salesNum and the others
  // stay 0. The third record sets six flags and shows the order of the remaining counters.
  f.Full(20, 1700000000, 2 | 8, {100, 3}, 12.345)
      .Value(10, 42)
      .Full(-3, 0, 2 | 4 | 8 | 16 | 64 | 128, {1, 2, 3, 4, 5, 6}, -0.29)
      .End()
      .Raw("garbage after the end");
  std::vector<CStatRow> rows;
  // Reading stops at the end mark, so the text after it does no harm.
  ASSERT_EQ(Parse(f.File(), &rows), "ok");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].sDate, kBase - 3);  // days before 2000 as well
  EXPECT_EQ(rows[0].rawHits, 1);
  EXPECT_EQ(rows[0].unHits, 2);
  EXPECT_EQ(rows[0].salesNum, 3);
  EXPECT_EQ(rows[0].rebillNum, 4);
  EXPECT_EQ(rows[0].refundNum, 5);
  EXPECT_EQ(rows[0].cbackNum, 6);
  EXPECT_EQ(rows[0].totalAmt, -2900);  // the nearest 1/10000, not 2899 by truncation
  EXPECT_EQ(rows[1].sDate, kBase + 10);
  EXPECT_EQ(rows[1].mtime, 42);
  // A record of kind 0 fills only mtime, which does not count as a figure.
  EXPECT_TRUE(rows[1].IsEmpty());
  EXPECT_EQ(rows[2].sDate, kBase + 20);
  EXPECT_EQ(rows[2].mtime, 1700000000);
  EXPECT_EQ(rows[2].rawHits, 100);
  EXPECT_EQ(rows[2].salesNum, 3);
  EXPECT_EQ(rows[2].unHits, 0);
  EXPECT_EQ(rows[2].totalAmt, 123450);
}

TEST(stats_file, SegmentationDoesNotChangeTheRecords) {
  DatFile f;
  // Each record takes 25 bytes, so the payload is 16 + 40 * 25 + 2 = 1018 bytes. Even segments of
  // 255 bytes split records: the first ends inside the tenth.
  for (int d = 1; d <= 40; ++d) f.Full(d, d, 2 | 128, {d, -d}, d * 1.5);
  f.End();
  std::vector<CStatRow> whole, small, tail, longForm;
  ASSERT_EQ(Parse(f.File(), &whole), "ok");
  ASSERT_EQ(Parse(f.File(7), &small), "ok");          // records split across segments
  ASSERT_EQ(Parse(f.File(255, 1), &tail), "ok");      // the end mark's last byte unwrapped
  ASSERT_EQ(Parse(f.LongFile(), &longForm), "ok");
  ASSERT_EQ(whole.size(), 40u);
  EXPECT_EQ(whole, small);
  EXPECT_EQ(whole, tail);
  EXPECT_EQ(whole, longForm);
  // Equal lists could all be wrong in the same way, so the last row is also checked against its
  // known figures; the counter keeps its sign.
  EXPECT_EQ(whole[39].cbackNum, -40);
  EXPECT_EQ(whole[39].totalAmt, 600000);
}

// Days and totals are given in the units of the rows, without kBase or the factor of 10000.
std::vector<CStatRow> Days(std::initializer_list<std::pair<int, std::int64_t>> days) {
  std::vector<CStatRow> rows;
  for (auto [day, total] : days) {
    CStatRow r(day);
    r.totalAmt = total;
    rows.push_back(r);
  }
  return rows;
}

std::vector<int> DaysOf(const std::vector<CStatRow>& rows) {
  std::vector<int> out;
  for (const CStatRow& r : rows) out.push_back(r.sDate);
  return out;
}

TEST(stats_file, PlanSkipsStoredDaysAndZeroRunsBetweenDaysWithFigures) {
  // Days 100 to 200 are taken as already stored, so 150 is skipped and counted while 250 is new
  // and gets account item 7.
  StatsFilePlan p = PlanStatsFileRows(Days({{150, 1}, {250, 1}}), 100, 200, 7);
  EXPECT_EQ(DaysOf(p.insert), (std::vector<int>{250}));
  EXPECT_EQ(p.skipped, 1);
  EXPECT_EQ(p.insert[0].accitem_id, 7);

  // Bounds of 0 and 0 stand for a line with no stored days.
  p = PlanStatsFileRows(Days({{150, 1}, {250, 1}}), 0, 0, 7);
  EXPECT_EQ(DaysOf(p.insert), (std::vector<int>{150, 250}));
  EXPECT_EQ(p.skipped, 0);

  // Days 3 to 5 are empty and lie between days 2 and 6, which have figures, so they are dropped.
  // The empty days 1 and 7 at the ends stay.
  p = PlanStatsFileRows(Days({{1, 0}, {2, 5}, {3, 0}, {4, 0}, {5, 0}, {6, 9}, {7, 0}}), 0, 0, 7);
  EXPECT_EQ(DaysOf(p.insert), (std::vector<int>{1, 2, 6, 7}));
}

class stats_file_import : public SettingsFixture {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // an import opens it. Binary mode keeps bytes equal to a line feed unchanged on Windows.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Adds a line with its own sub-account value under an existing login and returns the id of the
  // new line, not that of the login.
  std::int64_t SubAccount(std::int64_t main, std::int64_t program, const std::string& subVal) {
    CAccountItem item;
    item.account_id = main;
    item.system_id = program;
    item.aname = subVal;
    item.subVal = subVal;
    item.active = 1;
    EXPECT_TRUE(InsertAccountRow(db_, item));
    return item.accitem_id;
  }
  // Finds the line of one program within a login, or 0 if there is none. Account returns only the
  // id of the main line, so tests need this to reach a member.
  std::int64_t Item(std::int64_t main, std::int64_t program) {
    for (const std::string& s : data_.RawQuery("SELECT accitem_id FROM account WHERE account_id=" +
                                               std::to_string(main) + " AND system_id=" + std::to_string(program)))
      return std::stoll(s);
    return 0;
  }
  // Gives each stored day as "day:total", with the day counted as in the file and the total in
  // 1/10000: 1.5 on day 3 reads "3:15000".
  std::vector<std::string> StoredDays(std::int64_t item) {
    return data_.RawQuery("SELECT (sDate-" + std::to_string(kBase) + ")||':'||totalAmt FROM stats WHERE accitem_id=" +
                          std::to_string(item) + " ORDER BY sDate");
  }
  std::string Rows() { return data_.RawQuery("SELECT COUNT(*) FROM stats")[0]; }

  testsupport::TempDir dir_;
};

TEST_F(stats_file_import, ALineOfItsOwnTakesTheFileAndSkipsDaysItHas) {
  const std::int64_t main = Account(600);
  const std::int64_t member = Item(main, 601);
  const std::string path = Write("sales.dat", DatFile().Full(3, 0, 8, {2}, 1.5).Full(4, 0, 8, {1}, 2).End().File());

  StatsImportResult r = ImportStatsFiles(db_, member, path);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.saved, 2);
  EXPECT_EQ(StoredDays(member), (std::vector<std::string>{"3:15000", "4:20000"}));
  EXPECT_EQ(StatsImportDoneText(r),
            "Import done.\r\n2 rows saved, 0 rows skipped (days already present in the database).");

  // Both days are now within the stored range of this line, so a second import of the same file
  // adds nothing.
  r = ImportStatsFiles(db_, member, path);
  EXPECT_EQ(r.saved, 0);
  EXPECT_EQ(r.skipped, 2);
  EXPECT_EQ(Rows(), "2");

  const std::int64_t site = SubAccount(main, 602, "s1");
  // Stored days count per line: the same file is new to this sub-account although its sibling
  // already has both days.
  r = ImportStatsFiles(db_, site, path);
  EXPECT_EQ(r.saved, 2);
  EXPECT_EQ(StoredDays(site).size(), 2u);
}

TEST_F(stats_file_import, OtherLinesImportNothingOrRefuse) {
  const std::string path = Write("sales.dat", DatFile().Value(3, 1).End().File());
  const std::int64_t main = Account(600);
  StatsImportResult r = ImportStatsFiles(db_, main, path);  // a main account line
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.saved + r.skipped, 0);
  EXPECT_EQ(ImportStatsFiles(db_, 0, path).error, "");  // no line selected

  const std::int64_t running = Item(Account(610), 611);
  // This line is refused with an error, unlike the two above, which import nothing and report
  // nothing.
  EXPECT_EQ(ImportStatsFiles(db_, running, path).error, "CV");
  EXPECT_EQ(Rows(), "0");
  EXPECT_EQ(StatsImportErrorText(path, 611, "CV"), path + ":S611:CV");
}

TEST_F(stats_file_import, ABadFileStoresNothing) {
  const std::int64_t member = Item(Account(600), 601);
  // Two whole records come before the break, where one byte stands in place of a 2-byte day.
  // Neither may be stored, so reading has to succeed to the end before rows are written.
  const std::string path = Write("bad.dat", DatFile().Value(3, 1).Value(4, 1).Int(0, 1).File());
  EXPECT_EQ(ImportStatsFiles(db_, member, path).error, "PI");
  EXPECT_EQ(Rows(), "0");
}

TEST_F(stats_file_import, ProgramOneTakesTheNumberedFilesOfItsSubAccounts) {
  const std::int64_t main = Account(1);
  // The login has no sub-accounts yet, so the import is refused even though the file is valid.
  EXPECT_EQ(ImportStatsFiles(db_, main, Write("N.dat", DatFile().Value(1, 1).End().File())).error,
            "Download CCB Sales stats first");

  // Only the part before '|' is compared with the number in the file name, so this line takes "N
  // (7).dat".
  const std::int64_t seven = SubAccount(main, 2, "7|Seven");
  const std::int64_t nine = SubAccount(main, 2, "9");
  // The chosen file supplies the base name "N" for the numbered files. Its own day 1 must not turn
  // up in any line.
  const std::string chosen = Write("N.dat", DatFile().Full(1, 0, 8, {1}, 1).End().File());
  Write("N (7).dat", DatFile().Full(2, 0, 8, {1}, 7).End().File());
  // The extension matches in either case.
  Write("N (9).DAT", DatFile().Full(3, 0, 8, {1}, 9).Full(4, 0, 8, {1}, 9).End().File());
  Write("N (8).dat", DatFile().Full(5, 0, 8, {1}, 8).End().File());   // no such sub-account
  Write("N (7).txt", DatFile().Full(6, 0, 8, {1}, 7).End().File());   // not a .dat file
  Write("NN (7).dat", DatFile().Full(6, 0, 8, {1}, 7).End().File());  // another base
  // Sub-account 5 exists so that the folder below has a matching name and is left out only for
  // being a folder.
  SubAccount(main, 2, "5");
  std::filesystem::create_directory(dir_ / "N (5).dat");             // folders are passed over

  const StatsImportResult r = ImportStatsFiles(db_, main, chosen);
  EXPECT_EQ(r.error, "");
  // One row from the file of sub-account 7 and two from that of 9.
  EXPECT_EQ(r.saved, 3);
  EXPECT_EQ(StoredDays(seven), (std::vector<std::string>{"2:70000"}));
  EXPECT_EQ(StoredDays(nine), (std::vector<std::string>{"3:90000", "4:90000"}));
  EXPECT_EQ(Rows(), "3");  // the chosen file itself is not imported
}

TEST_F(stats_file_import, ABadNumberedFileStoresNothingOfTheOthers) {
  const std::int64_t main = Account(1);
  const std::int64_t seven = SubAccount(main, 2, "7");
  SubAccount(main, 2, "9");
  // A file with only the end mark is valid, so the error expected below comes from a numbered
  // file.
  const std::string chosen = Write("N.dat", DatFile().End().File());
  Write("N (7).dat", DatFile().Full(2, 0, 8, {1}, 7).End().File());
  // Kind 5 is unknown and fails with "r1". The file for 7 is good, yet its row may not remain, so
  // the numbered files succeed or fail together.
  Write("N (9).dat", DatFile().Int(2, 2).Int(5, 1).End().File());
  EXPECT_EQ(ImportStatsFiles(db_, main, chosen).error, "r1");
  EXPECT_TRUE(StoredDays(seven).empty());
  EXPECT_EQ(Rows(), "0");
}

}  // namespace
