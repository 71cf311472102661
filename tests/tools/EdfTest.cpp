// The definitions builder: sources -> zembo.edf that CStatsData::Open attaches and
// checks; its refusals; the engine-code scramble; and the two command-line tools.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "db/Constants.h"
#include "db/EngineCode.h"
#include "db/TextUtil.h"
#include "tests/db/OpenSupport.h"
#include "tests/support/DamagedProgram.h"
#include "tools/EdfBuilder.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// The sources that most tests here start from. A test that needs other contents copies this folder
// into its TempDir and edits the copy, so the fixture stays the same for the tests that run after
// it.
const fs::path kBasic = fs::path(ZEMBO_FIXTURE_DEFS) / "basic";

// Column 0 of every row of an encrypted file, as text.
std::vector<std::string> Query(const fs::path& file, std::string_view key, const std::string& sql) {
  // Reads a built file with plain SQLite calls instead of CStatsData, so the builder is checked
  // apart from the code that normally consumes its output. The results of the open and key calls
  // are not looked at: a missing file or a wrong key shows up in the prepare call below, which has
  // to read the database.
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  // Read-only: a test cannot change the file it examines, and a wrong path is an error instead of
  // a new empty database.
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // The key has to be set before the first statement, because preparing one already reads the
  // encrypted schema.
  sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size()));
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // After a failed prepare `st` is still null. The loop is then skipped, and the finalize and
  // close below still release the connection.
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    // The pointer is fetched before the byte count, the order SQLite documents for this pair of
    // calls. It is null for NULL and for an empty blob, and the row then becomes "".
    const void* p = sqlite3_column_blob(st, 0);
    // Built from pointer and length, because a scrambled engine code can hold zero bytes, at which
    // a C string would end.
    out.emplace_back(p ? static_cast<const char*>(p) : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Hands back the text alone, with no sign of a failed read. A test that depends on the file being
// there checks the text itself, as the guide test does with its ASSERT_FALSE on an empty one.
std::string ReadAll(const fs::path& p) {
  std::string text;
  ReadFileToString(text, p.string());
  return text;
}

// Builds the fixture once and compares what was stored: rows of several tables first, then the
// download program, byte by byte after decoding.
TEST(Edf, BuildsTheBasicFixture) {
  TempDir dir;
  const fs::path out = dir / "zembo.edf";
  ASSERT_EQ(BuildDefinitions(kBasic, out, zbconst::kDefaultDefinitionsKey), "");
  const std::string_view key = zbconst::kDefaultDefinitionsKey;
  EXPECT_EQ(Query(out, key, "SELECT mivalue FROM maininfo WHERE maininfo_id=1"),
            std::vector<std::string>{"1"});
  // Query returns column 0 only, so the columns are joined into one text per row. The second row
  // reads as system 112, parent 111, engine 0, a name with an en dash in UTF-8, currency -2 and
  // group 0. A NULL in one of the columns would turn the whole row into "".
  EXPECT_EQ(Query(out, key, "SELECT system_id||' '||psystem_id||' '||engine_id||' '||sname||' '||currency||"
                            "' '||sgroup_id FROM system ORDER BY system_id"),
            (std::vector<std::string>{"111 0 7 Demo Program 0 2",
                                      "112 111 0 Demo Program \xe2\x80\x93 Sub -2 0"}));
  // The rows are joined with group_concat's default comma: 0, USD and 1.0 give "0USD1.0", then 1,
  // EUR and 1.08 give "1EUR1.08". The digits after the point show that the ratio is kept as
  // written.
  EXPECT_EQ(Query(out, key, "SELECT group_concat(currency_id||code||toMainRatio) FROM currency"),
            std::vector<std::string>{"0USD1.0,1EUR1.08"});
  EXPECT_EQ(Query(out, key, "SELECT count(*) FROM sysparam WHERE system_id=111"), std::vector<std::string>{"5"});
  // Nothing but the file: no temporary file left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The download program: marker bytes, then the scrambled text of the source.
  const std::string code = Query(out, key, "SELECT code FROM engine WHERE engine_id=7").at(0);
  // Stops the test here when the code is too short, since the next two lines index its first two
  // bytes.
  ASSERT_GE(code.size(), 2u);
  // The cast matters where char is signed: a marker byte of 0x80 or above would otherwise compare
  // as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(code[0]), zbconst::kEngineCodeMarker[0]);
  EXPECT_EQ(static_cast<unsigned char>(code[1]), zbconst::kEngineCodeMarker[1]);
  // The program's address starts with "https", so finding that word in the stored bytes would mean
  // that the text was stored unscrambled.
  EXPECT_EQ(code.find("https"), std::string::npos);
  // The second argument has to be the engine_id of the row the code came from, because the key is
  // derived from it. With another id the result is different text, not an error.
  const std::string text = DecodeEngineCode(code, 7);
  // Records are separated by character 6 and their fields by character 5, in the order line
  // number, opcode, argument, success step, failure step. Inside an argument, characters 3 and 4
  // separate groups and fields. The last record has an empty argument and nothing after its final
  // 0. The literals are cut after each escape because a hex escape takes in every hex digit that
  // follows: "\x05Date" would be read as one escape, \x05Da, and then "te".
  const std::string want = std::string("10\x05") + "0\x05" + "https://127.0.0.1/demo/login\x03" + "0\x03" +
                           "user={login}&pass={pass}\x05" + "1\x05" + "0\x06" +
                           "11\x05" + "13\x05" + "Welcome\x04" + "Willkommen, M\xc3\xbcller\x05" + "89\x05" + "0\x06" +
                           "100\x05" + "7\x05" + "Date\x03" + "Clicks\x03" + "Sales\x04" + "Total\x05" + "1\x05" + "0\x06" +
                           "101\x05" + "14\x05" + "1\x03" + "1\x04" + "{{!rawHits:i}}\x04" + "^Clicks$\x05" + "1\x05" + "0\x06" +
                           "102\x05" + "11\x05" + "\x05" + "0\x05" + "0";
  EXPECT_EQ(text, want);
}

// The other half of the contract: what BuildDefinitions writes has to pass the checks of
// CStatsData::Open and answer its lookups. The file is built straight into the path where Open
// looks for it.
TEST(Edf, OpenAttachesAndChecksWhatTheBuilderMade) {
  testsupport::DataFolder data;
  data.Create();
  ASSERT_EQ(BuildDefinitions(kBasic, data.edf_path(), zbconst::kDefaultDefinitionsKey), "");
  testsupport::FakeUi ui;
  CStatsData db(DbErrorPolicy::Report, &ui);
  ASSERT_EQ(db.Open(data.folder(), data.keys()), "");
  EXPECT_EQ(db.GetSysParam(111, "aurl"), "https://127.0.0.1/demo/");
  EXPECT_EQ(db.QueryText("SELECT sgname FROM sgroup WHERE sgroup_id=2"), "Software");
  // Opening sound definitions and reading from them must not call on the user interface at all.
  EXPECT_EQ(ui.calls(), 0u);

  // Built with another key, the same sources do not attach: to this key the file is
  // damaged definitions.
  db.Close();
  ASSERT_EQ(BuildDefinitions(kBasic, data.edf_path(), "another definitions key"), "");
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // "begins with". Whatever the message says after this sentence is left open.
  EXPECT_EQ(db.Open(data.folder(), data.keys()).rfind("The definitions file " + data.edf_path() +
                                                      " is damaged (file is not a database).", 0),
            0u);
}

// One row of the tables below. Its name also becomes part of the test's name, so it has to be
// unique within its table and made of characters that GoogleTest accepts there, such as letters
// and digits.
struct Refusal {
  const char* name;
  std::function<void(const fs::path&)> edit;  // changes a copy of the basic sources
  std::string message;                        // a piece of the error text
};
// GoogleTest finds this function by argument-dependent lookup and prints the row's name with it.
// Without it, a failure would show the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// The stream is a temporary, so the file is flushed and closed at the end of the statement, before
// a builder or tool reads it. An existing file is replaced whole. The folder has to exist already,
// since a stream creates none.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::trunc) << text; }

// Holds nothing of its own. It exists so that both tables, Table and Programs, run through the
// same test body.
class Refuses : public ::testing::TestWithParam<Refusal> {};

// Takes a buildable copy of the sources, applies the row's edit and builds twice, first with no
// output file and then over an existing one. In both cases the refusal must leave the output as it
// was.
TEST_P(Refuses, AndWritesNoFile) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::copy(kBasic, src, fs::copy_options::recursive);
  GetParam().edit(src);
  const fs::path out = dir / "zembo.edf";
  const std::string error = BuildDefinitions(src, out, zbconst::kDefaultDefinitionsKey);
  // The message is looked for as a piece, so a row quotes as much of the error as it cares about.
  // A build that wrongly succeeds returns "", in which no row's message is found, so it fails here
  // too.
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(out));

  // An existing file stays as it was.
  Write(out, "old");
  // The same sources are refused again, this time with something at the output path that could be
  // lost.
  EXPECT_NE(BuildDefinitions(src, out, zbconst::kDefaultDefinitionsKey), "");
  EXPECT_EQ(ReadAll(out), "old");
  // The two entries are the folder src and zembo.edf. A temporary file left behind by either build
  // would make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Refusals of the source files as a whole: JSON shape, ids that repeat or lead nowhere, missing
// files, and the first checks of a program's lines. Each row changes or removes one file of the
// copy, so the error can be traced to that edit alone. A new row should keep to this, or another
// refusal might be reported in its place.
INSTANTIATE_TEST_SUITE_P(
    Table, Refuses,
    ::testing::Values(
        Refusal{"CurrencyGap",
                [](const fs::path& s) {
                  // Ids 0 and 2 leave a hole at 1. The error names the id that is missing, not the
                  // entry that follows the hole.
                  Write(s / "currencies.json",
                        R"([{"currency_id": 0, "code": "USD"}, {"currency_id": 2, "code": "EUR"}])");
                },
                "currency_id 1 is missing"},
        Refusal{"UnknownOpcodeName",
                [](const fs::path& s) { Write(s / "programs/demo.zbp", "10 OpFly 1 0 x\n"); },
                "programs/demo.zbp:1: line 10: unknown opcode \"OpFly\""},
        Refusal{"OpcodeOutOfRange",
                [](const fs::path& s) { Write(s / "programs/demo.zbp", "# c\n\n10 42 1 0 x\n"); },
                "programs/demo.zbp:3: line 10: unknown opcode \"42\""},
        Refusal{"RawControlCharacter",
                [](const fs::path& s) { Write(s / "programs/demo.zbp", "10 0 1 0 a\x04" "b\n"); },
                "a raw control character"},
        Refusal{"MissingStep",
                [](const fs::path& s) { Write(s / "programs/demo.zbp", "10 0 1\n"); },
                "programs/demo.zbp:1: a record needs"},
        Refusal{"MainInfoNotOne",
                [](const fs::path& s) { Write(s / "maininfo.json", R"({"1": "2"})"); },
                "maininfo.json: row 1 must be 1"},
        Refusal{"DuplicateSystem",
                [](const fs::path& s) {
                  // The entries consist of the id alone, so nothing but the repeated id can be
                  // what is refused.
                  Write(s / "systems.json", R"([{"system_id": 5}, {"system_id": 5}])");
                },
                "system_id 5 twice"},
        Refusal{"MissingEngine",
                [](const fs::path& s) { Write(s / "systems.json", R"([{"system_id": 5, "engine_id": 8}])"); },
                "engine 8 does not exist"},
        Refusal{"MissingGroup",
                [](const fs::path& s) { Write(s / "systems.json", R"([{"system_id": 5, "sgroup_id": 9}])"); },
                "program group 9 does not exist"},
        Refusal{"DuplicateParameter",
                [](const fs::path& s) {
                  // The first entry has no value and the second has "2". The name by itself makes
                  // them duplicates, whatever their values are.
                  Write(s / "systems.json",
                        R"([{"system_id": 5, "params": [{"name": "a"}, {"name": "a", "value": "2"}]}])");
                },
                "parameter \"a\" twice"},
        // The id of missing programs is only ever the custom-data income entries.
        Refusal{"MissingProgramIdAsAProgram",
                [](const fs::path& s) { Write(s / "systems.json", R"([{"system_id": 101, "sname": "Shop"}])"); },
                "id 101 stands for missing programs"},
        Refusal{"MissingProgramIdWithAnEngine",
                [](const fs::path& s) {
                  // Unlike the row before, 101 has a parent here, and that parent is defined. What
                  // remains to be refused is its engine_id, although engine 7 exists.
                  Write(s / "systems.json", R"([{"system_id": 100}, {"system_id": 101, "psystem_id": 100, "engine_id": 7}])");
                },
                "id 101 stands for missing programs"},
        Refusal{"MissingProgramIdWithParameters",
                [](const fs::path& s) {
                  // The same parent as in the row before and no engine. A single parameter, even
                  // one without a value, is enough for the refusal.
                  Write(s / "systems.json",
                        R"([{"system_id": 100}, {"system_id": 101, "psystem_id": 100, "params": [{"name": "aurl"}]}])");
                },
                "id 101 stands for missing programs"},
        Refusal{"UnknownKey",
                [](const fs::path& s) { Write(s / "groups.json", R"([{"sgroup_id": 1, "name": "x"}])"); },
                "groups.json: unknown key \"name\""},
        Refusal{"WrongType",
                [](const fs::path& s) { Write(s / "groups.json", R"([{"sgroup_id": "1"}])"); },
                "\"sgroup_id\" must be an integer"},
        Refusal{"BadJson", [](const fs::path& s) { Write(s / "engines.json", "[{"); }, "engines.json: "},
        Refusal{"MissingFile", [](const fs::path& s) { fs::remove(s / "groups.json"); }, "groups.json: "},
        Refusal{"MissingProgram", [](const fs::path& s) { fs::remove(s / "programs/demo.zbp"); },
                "programs/demo.zbp: "},
        // A program that downloads payouts runs line 1000 in every job with payouts on.
        Refusal{"PayoutsWithoutLine1000",
                [](const fs::path& s) {
                  Write(s / "systems.json", R"([{"system_id": 5, "engine_id": 7,
                                                 "params": [{"name": "@@paydown", "value": "1"}]}])");
                },
                "systems.json: system 5: \"@@paydown\" is \"1\", but its download program programs/demo.zbp has no "
                "line 1000, which downloads the payouts: every job with payouts on would fail"}),
    [](const auto& info) { return std::string(info.param.name); });

// Malformed download programs: each refused with file, source line and reason. F and G
// are the pictures of characters 4 and 3.
const std::string F = "\xe2\x90\x84";
// Sources write these pictures because a raw control character is refused, as the row
// RawControlCharacter shows. In the compiled program they stand as the bytes \x04 and \x03, and
// error messages show the pictures again.
const std::string G = "\xe2\x90\x83";

// Makes a row that replaces demo.zbp with `program`. The text is captured by value, since the edit
// runs long after this call has returned.
Refusal ProgramRefusal(const char* name, std::string program, std::string message) {
  return Refusal{name, [program](const fs::path& s) { Write(s / "programs/demo.zbp", program); }, message};
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Refuses,
    ::testing::Values(
        ProgramRefusal("UnclosedPlaceholder", "10 OpNavigate 1 0 {{=site}b/login\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): unclosed placeholder \"{{=site}b/login\""),
        ProgramRefusal("UnclosedVariable", "# x\n10 OpNavigate 1 0 /s?d={{$dfrom\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:2: line 10 (OpNavigate): unclosed placeholder \"{{$dfrom\""),
        // A "}}" that closes a later placeholder leaves the earlier one unclosed: only a
        // variable's name or format holds placeholders of its own.
        ProgramRefusal("UnclosedVariableBeforeAnother",
                       "10 OpNavigate 1 0 /r?sub={{$subval&from={{$dfrom}}&to={{$dto}}\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): unclosed placeholder \"{{$subval&from=\": "
                       "the \"}}\" after it closes \"{{$dfrom}}\""),
        ProgramRefusal("UnclosedParameterBeforeAVariable",
                       "10 OpNavigate 1 0 {{=site/r?d={{$dfrom:%d}}\n11 OpReturn 0 0\n",
                       "unclosed placeholder \"{{=site/r?d=\": the \"}}\" after it closes \"{{$dfrom:%d}}\""),
        // A value marker missing a brace would take the next marker's "}}".
        ProgramRefusal("ValueMarkerMissingABrace",
                       "10 OpReadStatistics 1 0 1" + G + "1" + F + "{{!rawHits:i}" + F + "^R$" + G + "1" + F +
                           "{{!unHits:i}}" + F + "^U$\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpReadStatistics): unclosed placeholder \"{{!rawHits:i}" + F +
                           "^R$" + G + "1" + F + "\": the \"}}\" after it closes \"{{!unHits:i}}\""),
        ProgramRefusal("ValueMarkerMissingABraceBeforeAParameter",
                       "10 OpExtractByRegex 1 0 <b>{{!rawHits:i}</b>{{=tail}}\n11 OpReturn 0 0\n",
                       "unclosed placeholder \"{{!rawHits:i}</b>\": the \"}}\" after it closes \"{{=tail}}\""),
        // Quoted whole however long; an unclosed one up to 40 characters.
        ProgramRefusal("AMarkerIsQuotedWhole",
                       "10 OpExtractByRegex 1 0 <b>{{!x:Q:(.+)\\:^\\1$\\:\\1\\:\\1\\:\\1}}</b>\n11 OpReturn 0 0\n",
                       "unknown value type in \"{{!x:Q:(.+)\\:^\\1$\\:\\1\\:\\1\\:\\1}}\" (types:"),
        ProgramRefusal("ALongUnclosedPlaceholderIsCut",
                       "10 OpNavigate 1 0 {{=" + std::string(60, 'a') + "\n11 OpReturn 0 0\n",
                       "unclosed placeholder \"{{=" + std::string(37, 'a') + "...\""),
        ProgramRefusal("UnknownDateFormat", "10 OpNavigate 1 0 /s?d={{$dto:%Q}}\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): unknown date format \"%Q\""),
        ProgramRefusal("UnknownShiftUnit", "10 OpNavigate 1 0 /s?d={{$dfrom:%+1w%d}}\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): unknown date format \"%+1w%d\""),
        ProgramRefusal("UnknownValueDateFormat",
                       "10 OpExtractByRegex 1 0 on {{!date:d:%Q}}\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpExtractByRegex): unknown date format in \"{{!date:d:%Q}}\""),
        ProgramRefusal("ValueDateWithoutFormat",
                       "10 OpExtractByRegex 1 0 on {{!date:d}}\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpExtractByRegex): unknown date format in"),
        ProgramRefusal("UnknownValueType", "10 OpExtractByRegex 1 0 {{!salesAmt:x}}\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpExtractByRegex): unknown value type in \"{{!salesAmt:x}}\""),
        ProgramRefusal("UnknownFieldName", "10 OpExtractByRegex 1 0 <b>{{!rawhits:i}}</b>\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpExtractByRegex): unknown field name \"rawhits\" in \"{{!rawhits:i}}"),
        ProgramRefusal("UnknownFieldNameInATable",
                       "# x\n10 OpReadStatistics 1 0 1" + G + "1" + F + "{{!date:d:%Y}}" + F + "^D$" + G + "0" + F +
                           "{{!Sales:i}}" + F + "^S$\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:2: line 10 (OpReadStatistics): unknown field name \"Sales\""),
        ProgramRefusal("UnknownVariable", "10 OpNavigate 1 0 /s?d={{$dform}}\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): unknown variable {{$dform}} for the download window"),
        ProgramRefusal("InlineMarkerWithoutEnd", "10 OpExtractByRegex 1 0 {{!!(\\d+)salesNum:i}}\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpExtractByRegex): a value marker's expression lacks"),
        ProgramRefusal("TableHeaderNotANumber", "10 OpReadStatistics 1 0 1" + F + "x" + G + "1" + F + "{{!date:d:%Y}}" + F + "^D$\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpReadStatistics): table request header number 2 is not an integer: \"x\""),
        ProgramRefusal("TableTooManyHeaderNumbers",
                       "10 OpReadStatistics 1 0 1" + F + "0" + F + "0" + F + "0" + F + "0" + F + "0" + F + "0" + F +
                           "0" + F + "0" + F + "0" + G + "1" + F + "x" + F + "^D$\n11 OpReturn 0 0\n",
                       "at most 9 header numbers, this one 10"),
        ProgramRefusal("TableWithoutColumns", "10 OpReadStatistics 1 0 1" + F + "0\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpReadStatistics): a table request names no column"),
        ProgramRefusal("TableColumnNotANumber",
                       "10 OpReadStatistics 1 0 1" + G + "0" + F + "x" + F + "^D$" + G + "one" + F + "y" + F + "^E$\n"
                       "11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpReadStatistics): table request column 2: the column number is not an integer: \"one\""),
        // The engines read another kind as 0: a slip, refused with the kinds they know.
        ProgramRefusal("TableColumnKind7",
                       "10 OpReadStatistics 1 0 1" + G + "1" + F + "{{!date:d:%Y}}" + F + "^D$" + G + "7" + F +
                           "{{!rawHits:i}}" + F + "^C$\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpReadStatistics): table request column 2: column kind 7 is "
                       "none the engines know (they read it as 0): 0 ordinary, 1 required, 2 optional, 3 row filter, "
                       "11 and up"),
        ProgramRefusal("TableColumnKind10",
                       "10 OpReadStatistics 1 0 1" + G + "10" + F + "{{!date:d:%Y}}" + F + "^D$\n11 OpReturn 0 0\n",
                       "table request column 1: column kind 10 is none the engines know"),
        ProgramRefusal("TableColumnKindNegative",
                       "10 OpReadStatistics 1 0 1" + G + " -1 " + F + "{{!date:d:%Y}}" + F + "^D$\n11 OpReturn 0 0\n",
                       "table request column 1: column kind -1 is none the engines know"),
        ProgramRefusal("TableTooManyPatterns",
                       "10 OpReadStatistics 1 0 1" + G + "1" + F + "x" + F + "^D$" + F + "^E$\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpReadStatistics): table request column 1: 2 header patterns for 1 header rows"),
        ProgramRefusal("DuplicateLineNumber", "10 OpReturn 0 0\n# again\n10 OpReturn 0 0 1\n",
                       "programs/demo.zbp:3: line 10 (OpReturn): the line number is used already on line 1 of the file"),
        ProgramRefusal("SuccessStepToAMissingLine", "10 OpNavigate 1 0 /a\n12 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): the success step leads to line 11, which does not exist"),
        ProgramRefusal("FailureStepToAMissingLine", "10 OpNavigate 1 5 /a\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): the failure step leads to line 15, which does not exist"),
        // The argument's separators and line breaks are quoted as the source writes them.
        ProgramRefusal("SeparatorQuotedAsWritten", "10 OpNavigate 1 0 {{=site" + F + "x\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): unclosed placeholder \"{{=site" + F + "x\""),
        ProgramRefusal("LineBreakQuotedAsWritten",
                       "10 OpReadStatistics 1 0 1" + F + "x\xe2\x90\x8a" + "y" + G + "1" + F + "{{!date:d:%Y}}\n"
                       "11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpReadStatistics): table request header number 2 is not an "
                       "integer: \"x\xe2\x90\x8a" "y\""),
        ProgramRefusal("GotoAMissingLine", "10 OpGoto 0 0 30\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpGoto): the OpGoto target leads to line 30, which does not exist"),
        // A stray brace by a placeholder: one that nothing pairs with, quoted with its line.
        ProgramRefusal("StrayBraceAfterAValueMarker",
                       "# x\n10 OpExtractByRegex 1 0 <b>{{!rawHits:i}}}</b>\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:2: line 10 (OpExtractByRegex): stray brace \"}\" after \"{{!rawHits:i}}\": "
                       "no \"{\" before it opens it"),
        ProgramRefusal("StrayBraceAfterAParameter", "10 OpNavigate 1 0 {{=site}}}/login\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): stray brace \"}\" after \"{{=site}}\""),
        ProgramRefusal("StrayBraceAfterAGroup", "10 OpMatchPageHtml 1 0 {{x}}}\n11 OpReturn 0 0\n",
                       "stray brace \"}\" after \"{{x}}\""),
        ProgramRefusal("StrayBraceInATableRequest",
                       "10 OpReadStatistics 1 0 1" + G + "1" + F + "{{!date:d:%Y-%m-%d}}}" + F + "^D$\n11 OpReturn 0 0\n",
                       "stray brace \"}\" after \"{{!date:d:%Y-%m-%d}}\""),
        ProgramRefusal("StrayBraceAfterANestedVariable", "10 OpNavigate 1 0 /r?d={{$dto:{{$i}}}}}\n11 OpReturn 0 0\n",
                       "stray brace \"}\" after \"{{$dto:{{$i}}}}\""),
        ProgramRefusal("StrayBraceBeforeAParameter", "10 OpNavigate 1 0 {{{=site}}/login\n11 OpReturn 0 0\n",
                       "programs/demo.zbp:1: line 10 (OpNavigate): stray brace \"{\" before \"{{=site}}\": "
                       "no \"}\" after it closes it"),
        ProgramRefusal("StrayBraceInsideAParameter", "10 OpNavigate 1 0 {{=si}te}}/login\n11 OpReturn 0 0\n",
                       "stray brace \"}\" inside \"{{=si}te}}\": no \"{\" opens it"),
        ProgramRefusal("StrayBraceInsideAValueMarker", "10 OpExtractByRegex 1 0 {{!rawHits:i{}}\n11 OpReturn 0 0\n",
                       "stray brace \"{\" inside \"{{!rawHits:i{}}\": no \"}\" closes it")),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the refusals above: constructs that come close to an error and still have to
// build. It guards against a check that becomes too strict.
TEST(Edf, WellFormedProgramsPass) {
  // Return lines take no step; nested variables, a date shift, placeholders in a table
  // request, the column kinds the engines know and a failure step of 0 are all accepted.
  TempDir dir;
  const fs::path src = dir / "src";
  fs::copy(kBasic, src, fs::copy_options::recursive);
  Write(src / "programs/demo.zbp",
        "10 OpNavigate 1 0 {{=site}}/s?f={{$dfrom:%+1m%1d}}&t={{$dto:{{$i}}}}&k={{$cookie:SID}}\n"
        "11 OpGoto 0 0 {{$i}}\n"
        "12 OpReadStatistics 1 -2 {{=rows}}" + G + "0" + F + "{{!date:D:%d %m %Y}}\n"
        "13 OpEndIfRows 0 0 1\n"
        "14 OpReadStatistics 1 0 1" + G + "0" + F + "{{!date:d:%Y}}" + F + "D" + G + "2" + F + "{{!rawHits:i}}" + F + "C" +
        G + "3" + F + "x" + F + "F" + G + "11" + F + "{{!unHits:i}}" + F + "C" + G + "12" + F + "{{!regNum:i}}" + F + "C\n"
        "15 OpNavigate 5 0 /{{$dfrom:{{$sessid{{$i}}}}}}/{{$dto:{{=f}}}}\n"
        "20 OpCaptureVariable 1 0 i" + F + "{{!!(\\d+)!!salesNum:i}} var a = {b: {c: 1}};\n"
        "21 OpCaptureVariable 1 0 id={{!x:i}}" + F + "\\1" + F + "j\n"
        "22 OpExtractByRegex 1 0 {{!pDate:d:%Y}} {{!pAmount:c:.,}} {{!memberNum:i}} {{!x:S:(.+)\\:^\\1$}} {{!y:D:%d}}" +
        F + "0" + F + "2\n"
        "25 OpExtractByRegex -1 0 {{!salesAmt:c:{{=sep}}}} {{!date:d:{{$k}}}}\n"
        "23 OpNavigate 1 0 /{{$k}}/{{$sessid2}}/{{$subval}}/{{$subname}}\n"
        // Braces that pair up beside placeholders: a JSON body, a count from a parameter,
        // escaped ones, a header pattern's {{t}}, a sub-account format's character class.
        "26 OpNavigate 1 0 /api" + G + "1" + G + "{\"n\":{{=n}},\"o\":{\"d\":\"{{$dfrom}}\"}}" + G +
        "Content-Type: application/json\n"
        "27 OpExtractByRegex 1 0 \\d{{{=digits}}} \\{{{!rawHits:i}}\\} {{!x:S:([^}]+)\\:^\\1$}}\n"
        "28 OpReadStatistics -4 0 1" + G + "1" + F + "{{!date:d:%Y}}" + F + "{{t}}^D$\n"
        "24 OpReturn 0 0\n");
  // An empty text is the builder's success. No list for warnings is passed, so this test says
  // nothing about whether the program causes one.
  EXPECT_EQ(BuildDefinitions(src, dir / "zembo.edf", zbconst::kDefaultDefinitionsKey), "");
}

// The variables a program may use are those of the engines that run it: the engine of
// each program naming it is chosen by "@@chr" of its main program.
TEST(Edf, VariablesAreThoseOfTheEnginesThatRunTheProgram) {
  // The two main programs differ in "@@chr": with "1" the download window runs the programs below
  // it, with "0" the helper engine does. The cases without the parameter show that the helper is
  // the default.
  const std::string window = R"({"system_id": 5, "params": [{"name": "@@chr", "value": "1"}]})";
  const std::string helper = R"({"system_id": 8, "params": [{"name": "@@chr", "value": "0"}]})";
  struct Case {
    std::string systems;
    std::string variable;
    std::string error;  // a piece of it; "" builds
  };
  // {{$k}} is known to the download window and {{$df}} to the helper, so each passes with one
  // engine and fails with the other. In the fifth case programs 6 and 9 share engine 7 under
  // different main programs. The variable then has to be known to both engines, and {{$k}} fails
  // on the helper's side. With no programs at all, a variable of either engine passes, but a name
  // that neither knows is still refused.
  const Case cases[] = {
      {"[" + window + R"(, {"system_id": 6, "psystem_id": 5, "engine_id": 7}])", "{{$k}}", ""},
      {"[" + window + R"(, {"system_id": 6, "psystem_id": 5, "engine_id": 7}])", "{{$df}}",
       "unknown variable {{$df}} for the download window"},
      {R"([{"system_id": 5, "engine_id": 7}])", "{{$df}}", ""},  // the helper abbreviates
      {R"([{"system_id": 5, "engine_id": 7}])", "{{$sessid2}}", "unknown variable {{$sessid2}} for the helper engine"},
      {"[" + window + ", " + helper + R"(, {"system_id": 6, "psystem_id": 5, "engine_id": 7},
          {"system_id": 9, "psystem_id": 8, "engine_id": 7}])",
       "{{$k}}", "for the helper engine"},
      {"[]", "{{$k}}{{$df}}", ""},  // no program runs it: a variable of either engine
      {"[]", "{{$dform}}", "unknown variable {{$dform}}"},
  };
  for (const Case& c : cases) {
    // The assertions below are shared by the cases, so a failure has to say which systems and
    // which variable it belongs to.
    SCOPED_TRACE(c.systems + " " + c.variable);
    TempDir dir;
    const fs::path src = dir / "src";
    fs::copy(kBasic, src, fs::copy_options::recursive);
    Write(src / "systems.json", c.systems);
    // The variable stands on the first line of the file, which is why the errors below are
    // expected to start at "programs/demo.zbp:1: ".
    Write(src / "programs/demo.zbp", "10 OpNavigate 1 0 /a?" + c.variable + "\n11 OpReturn 0 0\n");
    const std::string error = BuildDefinitions(src, dir / "zembo.edf", zbconst::kDefaultDefinitionsKey);
    // A case that should build needs a branch of its own: searching for an empty text succeeds in
    // any string, so the find below would accept every error.
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("programs/demo.zbp:1: "), std::string::npos) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// The guides' program blocks: each "<!-- example: FILE -->" block is the whole guide
// fixture program FILE, each "<!-- fragment: PATH -->" block stands in PATH as written,
// so what the guides show is what zbedf builds and the tests run.
TEST(Guide, ProgramBlocksAreTheBuiltAndTestedPrograms) {
  // The fixture folder lies three levels below the folder that holds docs. The macro must not end
  // in a slash, because the first parent_path would then remove no more than that slash.
  const fs::path root = fs::path(ZEMBO_FIXTURE_DEFS).parent_path().parent_path().parent_path();
  const fs::path guide = fs::path(ZEMBO_FIXTURE_DEFS) / "guide";
  TempDir dir;
  // Building the guide's programs comes first. Comparing the blocks with these files proves
  // something about the guide only if the files themselves build.
  ASSERT_EQ(BuildDefinitions(guide, dir / "zembo.edf", zbconst::kDefaultDefinitionsKey), "");
  int examples = 0;
  for (const char* doc : {"docs/writing-programs.md", "docs/definitions-format.md"}) {
    const std::string text = ReadAll(root / doc);
    ASSERT_FALSE(text.empty()) << doc;
    // Every "<!-- " in the two documents is taken for a marker of the form "KIND: NAME". The kind
    // starts 5 characters in, after the opening, and the name 2 characters after the colon. An
    // ordinary HTML comment followed by a code block would be read as an unknown kind and fail the
    // test, so the guides have to do without them.
    for (std::size_t at = text.find("<!-- "); at != std::string::npos; at = text.find("<!-- ", at + 1)) {
      const std::size_t colon = text.find(": ", at);
      const std::size_t end = text.find(" -->", at);
      const std::string kind = text.substr(at + 5, colon - at - 5);
      const std::string name = text.substr(colon + 2, end - colon - 2);
      // The fence that opens a block must have no language name behind it, since the search is for
      // three backquotes and a line break. With a name there, the closing fence would be found
      // instead.
      const std::size_t open = text.find("```\n", end);
      const std::size_t close = text.find("\n```", open + 4);
      ASSERT_NE(close, std::string::npos) << doc << " " << name;
      // The text starts 4 characters after the fence and keeps its last line break. With the fence
      // at 100 and that line break at 150, the length is 150 + 1 - 100 - 4 = 47, which covers 104
      // to 150. The line break is needed because an example is compared with a whole file that
      // ends in one.
      const std::string block = text.substr(open + 4, close + 1 - open - 4);
      SCOPED_TRACE(std::string(doc) + ": " + name);
      if (kind == "example") {
        // An example has to equal the file completely, while a fragment further down only has to
        // occur in its file, with the same line breaks and blanks.
        EXPECT_EQ(block, ReadAll(guide / "programs" / name));
        ++examples;
      } else {
        ASSERT_EQ(kind, "fragment");
        EXPECT_NE(ReadAll(root / name).find(block), std::string::npos);
      }
    }
  }
  // Keeps the loop from passing because it found no markers. The number has to be changed here
  // when an example is added to the guides or taken out; fragments are not counted.
  EXPECT_EQ(examples, 11);
}

// Compiles source text directly, without a database. In the first case tabs and repeated blanks
// separate the leading fields, "+2" is stored as "2", and one of the three blanks before the
// argument is used up, leaving "  a b " with its blank at the end. The carriage return of the line
// end is dropped. The stored record puts the argument before the two steps, whereas the source has
// it last.
TEST(Edf, ProgramSourceSyntax) {
  // One blank separates the failure step from the argument; the rest is kept as written.
  EXPECT_EQ(CompileProgramSource("  # comment\r\n\r\n10\tOpWait  -1 +2   a b \r\n", "p"),
            std::string("10\x05") + "27\x05" + "  a b \x05" + "-1\x05" + "2");
  // An opcode may be given by number, here 41. The pictures of line feed and carriage return
  // become the real characters inside the argument, so a script of several lines fits on one
  // source line. A pictured carriage return is kept even at the end, unlike the real one in the
  // case above.
  EXPECT_EQ(CompileProgramSource("1 41 0 0 f();\xe2\x90\x8Areturn\xe2\x90\x8D\n2 OpReturn 0 0", "p"),
            std::string("1\x05") + "41\x05" + "f();\nreturn\r\x05" + "0\x05" + "0\x06" + "2\x05" + "11\x05" +
                "\x05" + "0\x05" + "0");
  // A source without records is an empty program and not an error.
  EXPECT_EQ(CompileProgramSource("", "p"), "");
  // Called directly, the compiler reports bad input by throwing, where BuildDefinitions returns a
  // text. Here "x" is no line number, and in the next case the byte \xff cannot occur in UTF-8.
  EXPECT_THROW(CompileProgramSource("x 0 0 0", "p"), std::runtime_error);
  EXPECT_THROW(CompileProgramSource("1 0 0 0 \xff", "p"), std::runtime_error);
  EXPECT_EQ(OpcodeName(17), "");
  // 17 has no name but is within the table (the interpreter answers it with -10).
  EXPECT_EQ(CompileProgramSource("1 17 0 0", "p"), std::string("1\x05") + "17\x05" + "\x05" + "0\x05" + "0");
}

TEST(EngineCode, KeyTextUsesTheLow32BitsAsASignedNumber) {
  // 2147483648 is 0x80000000, which as a signed 32-bit number is -2147483648. 4294967297 is 2^32 +
  // 1, whose low half is 1. Two ids that differ by a multiple of 2^32 therefore share a key.
  // Changing this derivation would make files that are already built unreadable.
  EXPECT_EQ(EngineCodeKeyText(2147483648LL), "-2147483648 " + std::string(zbconst::kEngineCodeConstant));
  EXPECT_EQ(EngineCodeKeyText(4294967297LL), "1 " + std::string(zbconst::kEngineCodeConstant));
  EXPECT_EQ(EngineCodeKeyText(-1), "-1 " + std::string(zbconst::kEngineCodeConstant));
}

TEST(EngineCode, RoundTripAndShortCodes) {
  // The text is 53 bytes long, well past the 16 bytes after which the key repeats, and holds a
  // character of two bytes. The round trip so covers the repetition and bytes above 0x7f.
  const std::string text = "10\x05" "0\x05" "M\xc3\xbcller " + std::string(40, 'x');
  // Besides small ids, the list has one that does not fit a signed 32-bit number and a negative
  // one, the two cases that the key derivation treats specially.
  for (std::int64_t id : {1LL, 7LL, 2147483648LL, -5LL}) {
    const std::string code = EncodeEngineCode(text, id);
    // The two extra bytes are the marker. The scramble itself keeps the length, one byte out for
    // each byte in.
    EXPECT_EQ(code.size(), text.size() + 2);
    EXPECT_EQ(DecodeEngineCode(code, id), text);
    // The neighbouring id gives another key. Decoding does not notice that: it returns different
    // text, so a caller has to pass the right id.
    EXPECT_NE(DecodeEngineCode(code, id + 1), text);
  }
  // The key repeats every 16 bytes.
  const std::string zeros(32, '\0');
  // "ZZ" merely fills the place of the two marker bytes. The 32 bytes after it are equal, so the
  // two halves of the result can match only if position 16 is treated like position 0.
  const std::string stream = DecodeEngineCode("ZZ" + zeros, 9);
  EXPECT_EQ(stream.substr(0, 16), stream.substr(16));
  // Two bytes are a marker with no text behind it, and one byte is not even that. Both decode to
  // an empty text.
  EXPECT_EQ(DecodeEngineCode("ab", 7), "");
  EXPECT_EQ(DecodeEngineCode("a", 7), "");
  // The lookup goes both ways. An unknown name gives -1 and not 0, because 0 is a real opcode,
  // OpNavigate.
  EXPECT_EQ(FindOpcode("OpRunScript"), 41);
  EXPECT_EQ(FindOpcode("OpNavigate"), 0);
  EXPECT_EQ(FindOpcode(""), -1);
  EXPECT_EQ(OpcodeName(27), "OpWait");
}

// ---- the command-line tools ----

struct ToolRun {
  // The exit status, or -1 when the command could not be started or did not end by exiting.
  int status;
  // What the command wrote to standard output and standard error, together.
  std::string output;
};

// Runs a command line through the shell and waits for it. The redirection is appended to the text,
// so error messages arrive in `output` as well. The caller has to quote paths and arguments, and
// may put a variable assignment in front, as the tests below do.
ToolRun RunTool(const std::string& command) {
  ToolRun r{-1, {}};
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  // Reached once the pipe has been read to its end. Closing it earlier could break off a tool that
  // is still writing, and its status would then say nothing about its work.
  const int status = ::pclose(p);
  // pclose returns a wait status, which has to be unpacked before it can be compared with 0, 1 or
  // 2.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Single quotes keep the shell from splitting or expanding the path. The path itself must not
// contain a single quote, since that would end the quoting.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Follows one installation from nothing to a readable database. The steps depend on each other:
// the first open lacks the key file, create supplies it, the second open lacks the definitions,
// zbedf supplies those, and the third succeeds.
TEST(Tools, CreateAVersion1FileThenOpenIt) {
  TempDir dir;
  // Set for the one command it stands in front of. The installation key is thus kept in the test's
  // folder and not in the configuration of the user who runs the tests.
  const std::string env = "XDG_CONFIG_HOME=" + Quote(dir / "config") + " ";
  const fs::path data = dir / "data";
  const std::string zbdb = env + Quote(ZEMBO_ZBDB);

  ToolRun r = RunTool(zbdb + " open " + Quote(data));
  EXPECT_EQ(r.status, 1);
  // The error has to name the full path of the key file that was looked for, which also shows that
  // XDG_CONFIG_HOME is respected.
  EXPECT_NE(r.output.find((dir / "config" / "zembostats" / "stats.key").string()), std::string::npos) << r.output;

  r = RunTool(zbdb + " create --version 1 " + Quote(data));
  ASSERT_EQ(r.status, 0) << r.output;
  r = RunTool(zbdb + " open " + Quote(data));
  EXPECT_EQ(r.status, 1);
  // The key is there now, so the open gets as far as the definitions. The whole output is
  // compared, including the line break.
  EXPECT_EQ(r.output, "Cannot open " + (data / "zembo.edf").string() + ": the file does not exist\n");

  r = RunTool(Quote(ZEMBO_ZBEDF) + " " + Quote(kBasic) + " -o " + Quote(data / "zembo.edf"));
  ASSERT_EQ(r.status, 0) << r.output;
  r = RunTool(zbdb + " open " + Quote(data));
  EXPECT_EQ(r.status, 0);
  // The file was created as version 1, so an answer of 16 means that opening it brought it up to
  // date.
  EXPECT_EQ(r.output, "ok, version 16, encrypted\n");
  // The rows of a statement, read through the installation key.
  r = RunTool(zbdb + " query " + Quote(data) + " \"SELECT statinfo_id, NULL, 'x' FROM statinfo WHERE statinfo_id=1\"");
  EXPECT_EQ(r.status, 0) << r.output;
  // One line per row with the columns separated by "|". NULL prints as nothing, hence the two bars
  // side by side.
  EXPECT_EQ(r.output, "1||x\n");
  r = RunTool(zbdb + " query " + Quote(data) + " \"SELECT x FROM nowhere\"");
  EXPECT_EQ(r.status, 1);
  // SQLite's own message is passed on without a prefix, and the status is 1.
  EXPECT_EQ(r.output, "no such table: nowhere\n");

  // The folder already holds a database, and create must refuse instead of replacing it.
  r = RunTool(zbdb + " create " + Quote(data));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Cannot create"), std::string::npos) << r.output;
}

TEST(Tools, PlainFileAndUsage) {
  TempDir dir;
  const std::string env = "XDG_CONFIG_HOME=" + Quote(dir / "config") + " ";
  const fs::path data = dir / "data";
  // An unencrypted file that starts at version 9. The open below must report 16 and still say
  // "plain", so the upgrade does not encrypt the file.
  ASSERT_EQ(RunTool(env + Quote(ZEMBO_ZBDB) + " create --plain --version 9 " + Quote(data)).status, 0);
  ASSERT_EQ(RunTool(Quote(ZEMBO_ZBEDF) + " " + Quote(kBasic) + " -o " + Quote(data / "zembo.edf")).status, 0);
  EXPECT_EQ(RunTool(env + Quote(ZEMBO_ZBDB) + " open " + Quote(data)).output, "ok, version 16, plain\n");
  // Status 2 stands for a command line that makes no sense: a version that is no number, a query
  // without a statement, zbedf without -o. Status 1 is for a well-formed command whose work fails,
  // such as the missing source folder at the end.
  EXPECT_EQ(RunTool(env + Quote(ZEMBO_ZBDB) + " create --version x " + Quote(data)).status, 2);
  EXPECT_EQ(RunTool(env + Quote(ZEMBO_ZBDB) + " query " + Quote(data)).status, 2) << "no statement";
  EXPECT_EQ(RunTool(Quote(ZEMBO_ZBEDF) + " " + Quote(kBasic)).status, 2);
  const ToolRun r = RunTool(Quote(ZEMBO_ZBEDF) + " " + Quote(dir / "none") + " -o " + Quote(dir / "x.edf"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / "x.edf"));
}

// zbedf --check reads a built file whole: a sound one passes; one with the page of a
// download program destroyed is named with the program and SQLite's words.
TEST(Tools, ZbedfChecksAFileWhole) {
  TempDir dir;
  const fs::path sound = dir / "sound.edf";
  // The fixture "helper" is used because it has a program 1, the one whose page is destroyed
  // below.
  ASSERT_EQ(BuildDefinitions(fs::path(ZEMBO_FIXTURE_DEFS) / "helper", sound, zbconst::kDefaultDefinitionsKey), "");
  const ToolRun ok = RunTool(Quote(ZEMBO_ZBEDF) + " --check " + Quote(sound));
  EXPECT_EQ(ok.status, 0) << ok.output;
  // A sound file passes silently, so the tool can be used in a script that treats output as
  // trouble.
  EXPECT_EQ(ok.output, "");
  const fs::path damaged = dir / "damaged.edf";
  // A result of 0 is taken to mean that no page was damaged. The test stops then, because the
  // check below would be reading a sound copy.
  ASSERT_NE(testsupport::CopyWithProgramPageDamaged(sound, damaged, 1), 0u);
  const ToolRun r = RunTool(Quote(ZEMBO_ZBEDF) + " --check " + Quote(damaged));
  EXPECT_EQ(r.status, 1);
  // Only the beginning of the output is fixed here; the next line looks for the program's number
  // and SQLite's message anywhere after it.
  EXPECT_EQ(r.output.rfind("zbedf: " + damaged.string() + " does not read whole: ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("program 1: database disk image is malformed"), std::string::npos) << r.output;
  EXPECT_EQ(RunTool(Quote(ZEMBO_ZBEDF) + " --check " + Quote(damaged) + " --key " + Quote("another key")).status, 1);
}

// zbedf prints a refusal with the program's line number beside the file's line, and
// the argument as the source writes it: no raw character 4 reaches the terminal.
TEST(Tools, ZbedfQuotesTheRefusedLineAsWritten) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::copy(kBasic, src, fs::copy_options::recursive);
  // The faulty record is on the third line of the file but carries the number 600, so the message
  // has to show both numbers. The quoted placeholder starts at its braces, and the field "user"
  // before the separator is not part of it.
  Write(src / "programs/demo.zbp", "# login\n\n600 OpFillForm 1 0 user" + F + "{{=login\n601 OpReturn 0 0\n");
  const ToolRun r = RunTool(Quote(ZEMBO_ZBEDF) + " " + Quote(src) + " -o " + Quote(dir / "x.edf"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "zbedf: programs/demo.zbp:3: line 600 (OpFillForm): unclosed placeholder \"{{=login\"\n");

  // Nothing closes the placeholder, so the quotation runs on to the end of the argument and takes
  // both separators with it, which makes them visible in the message.
  Write(src / "programs/demo.zbp", "600 OpFillForm 1 0 {{=login" + F + "user" + G + "x\n601 OpReturn 0 0\n");
  const ToolRun separators = RunTool(Quote(ZEMBO_ZBEDF) + " " + Quote(src) + " -o " + Quote(dir / "x.edf"));
  EXPECT_EQ(separators.output, "zbedf: programs/demo.zbp:1: line 600 (OpFillForm): unclosed placeholder \"{{=login" +
                                   F + "user" + G + "x\"\n");
  // Looks for the two raw control characters themselves. The length 2 is given so that exactly
  // these two bytes make up the set that is searched for.
  EXPECT_EQ(separators.output.find_first_of(std::string("\x03\x04", 2)), std::string::npos);

  // A stray brace by a placeholder: refused with its line, and no file.
  Write(src / "programs/demo.zbp", "# login\n600 OpNavigate 1 0 {{=site}}}/login\n601 OpReturn 0 0\n");
  const ToolRun stray = RunTool(Quote(ZEMBO_ZBEDF) + " " + Quote(src) + " -o " + Quote(dir / "x.edf"));
  EXPECT_EQ(stray.status, 1);
  EXPECT_EQ(stray.output, "zbedf: programs/demo.zbp:2: line 600 (OpNavigate): stray brace \"}\" after \"{{=site}}\": "
                          "no \"{\" before it opens it\n");
  // No build in this test succeeded, so the output path must still be free after the three
  // attempts.
  EXPECT_FALSE(fs::exists(dir / "x.edf"));
}

// Every regular expression of a program is compiled as the engine that runs it would:
// one that does not compile is refused with its file, line, field and PCRE2's message,
// every one of every program file, not only the first; a value pattern's markers are
// read as the engines read them (the amount pattern of m/M, the VALUE-RE and KEY-RE of
// s/S with the groups filled in), and a pattern that a placeholder fills in is left to
// the run.
// Every error of every program, in one build: patterns that do not compile, unclosed
// markers, and lines that do not read (an unknown opcode), whose line numbers still stand.
TEST(Edf, RefusesEveryPatternThatDoesNotCompile) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::copy(kBasic, src, fs::copy_options::recursive);
  // Two engines with a program file each, to show that errors in the first file do not keep the
  // second from being checked.
  Write(src / "engines.json", R"([{ "engine_id": 7, "type": 1, "param": 0, "program": "programs/demo.zbp" },
                                  { "engine_id": 8, "type": 1, "param": 0, "program": "programs/other.zbp" }])");
  Write(src / "programs/demo.zbp",
        "# sub-accounts\n"
        "100 OpCollectLinks 1 0 1" + F + "0" + G + "/stats\\?ch=(\\w+" + F + "^(.+)$" + F + "\\1" + F + "\\a\n"
        "101 OpReadStatistics 1 0 1" + G + "1" + F + "{{!date:d:%Y}}" + F + "^Date$" + G + "0" + F +
        "{{!!(\\d+!!rawHits:i}}" + F + "[Clicks\n"
        "102 OpMatchPageText 1 0 {{$dfrom}}(\n"
        "103 OpClickElement 1 0 a" + F + "href=\"(x\"\n"
        "105 OpExtractByRegex 1 0 Total {{!totalAmt:m:([A-Z]+ (\\d+):.,}}\n"
        "106 OpExtractByRegex 0 0 {{!x:S:[a\\:^\\1$\\:\\1}}-{{!y:s:(.+)\\:^\\1$(}}-{{!z:s:(.)\\:^\\1\\d$}}\n"
        "107 OpWalk 1 0\n"
        "104 OpReturn 0 0\n");
  Write(src / "programs/other.zbp", "10 OpSelectFrame 1 0 main" + F + "!name=\"(\n11 OpExtractByRegex 1 0 {{!rawHits:i\n"
                                    "12 OpExtractByRegex 1 0 {{!!(\\d+}}!!rawHits:i}}\n14 OpFly 1 0 x\n13 OpReturn 0 0\n");
  const fs::path out = dir / "zembo.edf";
  const std::string error = BuildDefinitions(src, out, zbconst::kDefaultDefinitionsKey);
  const std::string want =
      "programs/demo.zbp:8: line 107: unknown opcode \"OpWalk\"\n"
      "programs/demo.zbp:2: line 100 (OpCollectLinks): group 2 field 1, the pattern \"/stats\\?ch=(\\w+\" does not "
      "compile: missing closing parenthesis at offset 15\n"
      "programs/demo.zbp:3: line 101 (OpReadStatistics): group 3 field 2, the pattern \"{{!!(\\d+!!rawHits:i}}\" does "
      "not compile: missing closing parenthesis at offset 5\n"
      "programs/demo.zbp:3: line 101 (OpReadStatistics): group 3 field 3, the pattern \"[Clicks\" does not compile: "
      "missing terminating ] for character class at offset 7\n"
      "programs/demo.zbp:5: line 103 (OpClickElement): group 1 field 2, the pattern \"href=\"(x\"\" does not "
      "compile: missing closing parenthesis at offset 9\n"
      "programs/demo.zbp:6: line 105 (OpExtractByRegex): group 1 field 1, the value marker's pattern "
      "\"([A-Z]+ (\\d+)\" does not compile: missing closing parenthesis at offset 13\n"
      "programs/demo.zbp:7: line 106 (OpExtractByRegex): group 1 field 1, the value marker's pattern \"[a\" does not "
      "compile: missing terminating ] for character class at offset 2\n"
      "programs/demo.zbp:7: line 106 (OpExtractByRegex): group 1 field 1, the value marker's pattern \"^x$(\" does not "
      "compile: missing closing parenthesis at offset 4\n"
      "programs/other.zbp:4: line 14: unknown opcode \"OpFly\"\n"
      "programs/other.zbp:1: line 10 (OpSelectFrame): group 1 field 2, the pattern \"!name=\"(\" does not compile: "
      "missing closing parenthesis at offset 7\n"
      "programs/other.zbp:2: line 11 (OpExtractByRegex): unclosed placeholder \"{{!rawHits:i\"\n"
      "programs/other.zbp:3: line 12 (OpExtractByRegex): a value marker's expression lacks \"!!\" in \"{{!!(\\d+}}\"";
  // Compared as a whole, so a changed order, an extra error or a missing one fails the test.
  EXPECT_EQ(error, want);
  EXPECT_FALSE(fs::exists(out));

  // zbedf prints each, one a line.
  const ToolRun r = RunTool(Quote(ZEMBO_ZBEDF) + " " + Quote(src) + " -o " + Quote(out));
  EXPECT_EQ(r.status, 1);
  std::string printed;
  // Splits the expected text into lines to put the tool's prefix before each. The last line has no
  // line break, so find returns npos there and min brings it down to the text's size; `at` then
  // becomes size + 1 and ends the loop.
  for (std::size_t at = 0; at <= want.size();) {
    const std::size_t end = std::min(want.find('\n', at), want.size());
    printed += "zbedf: " + want.substr(at, end - at) + "\n";
    at = end + 1;
  }
  EXPECT_EQ(r.output, printed);
}

// What builds but reads otherwise than written, with a warning naming the line: the
// guide's trap, character 4 in the pattern of OpMatchPageText or OpMatchPageHtml of a
// download-window program, and an amount FORMAT of one separator.
TEST(Edf, WarnsOfWhatBuildsButReadsOtherwiseThanWritten) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::copy(kBasic, src, fs::copy_options::recursive);
  const std::string program = "10 OpMatchPageText 1 0 Welcome" + F + "Willkommen\n11 OpMatchPageHtml 1 0 a|b\n"
                              "12 OpMatchPageHtml 1 0 <b>" + F + "\n13 OpReturn 0 0\n";
  Write(src / "programs/demo.zbp", program);
  std::vector<std::string> warnings;
  // Warnings go into the list and leave the returned text empty, so a build with warnings still
  // counts as a success.
  ASSERT_EQ(BuildDefinitions(src, dir / "zembo.edf", zbconst::kDefaultDefinitionsKey, &warnings), "");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("programs/demo.zbp:1: line 10 (OpMatchPageText): the download window takes the whole "
                              "argument, \xe2\x90\x84 included",
                              0),
            0u)
      << warnings[0];
  EXPECT_EQ(warnings[1].rfind("programs/demo.zbp:3: line 12 (OpMatchPageHtml): ", 0), 0u) << warnings[1];

  // zbedf prints them and succeeds.
  const ToolRun r = RunTool(Quote(ZEMBO_ZBEDF) + " " + Quote(src) + " -o " + Quote(dir / "cli.edf"));
  // Warnings do not change the exit status: 0, as for a build without them.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("zbedf: warning: programs/demo.zbp:3: line 12 (OpMatchPageHtml): "), std::string::npos)
      << r.output;

  // An amount FORMAT of one separator, in either engine: a warning names the marker.
  Write(src / "programs/demo.zbp", "10 OpExtractByRegex 1 0 {{!totalAmt:c:,}} {{!salesAmt:C:.,}} "
                                   "{{!rebillAmt:m:([A-Z]{3}) (.+):,}} {{!turnover:c}} {{!points:c:{{=sep}}}}\n"
                                   "11 OpReturn 0 0\n");
  // Emptied so that the count below is that of the next build alone.
  warnings.clear();
  ASSERT_EQ(BuildDefinitions(src, dir / "zembo.edf", zbconst::kDefaultDefinitionsKey, &warnings), "");
  // Of the five markers two are reported. ".,": names both separators, {{!turnover:c}} has no
  // format at all, and the format of points comes from the parameter sep, whose value is not known
  // while building.
  ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
  // The full text is checked once, because it has to tell the reader what happens ("1,234" becomes
  // 1.234) and how to write the format instead.
  EXPECT_EQ(warnings[0], "programs/demo.zbp:1: line 10 (OpExtractByRegex): the value marker \"{{!totalAmt:c:,}}\" names "
                         "one separator, \",\": the engines take it for the decimal separator with none between groups, "
                         "so \"1,234\" reads 1.234; name both (\",.\" for a decimal comma, \".,\" for a decimal point)");
  EXPECT_EQ(warnings[1].rfind("programs/demo.zbp:1: line 10 (OpExtractByRegex): the value marker "
                              "\"{{!rebillAmt:m:([A-Z]{3}) (.+):,}}\" names one separator",
                              0),
            0u)
      << warnings[1];
  // Puts back the program with character 4 in its patterns. What differs from the first build of
  // this test is then only which engine runs it.
  Write(src / "programs/demo.zbp", program);

  // The helper ends the pattern at the first character 4: no warning.
  Write(src / "systems.json", R"([{"system_id": 5, "engine_id": 7}])");
  // Program 5 has no "@@chr", so the helper runs engine 7. The list is emptied again, since this
  // build is expected to add nothing to it.
  warnings.clear();
  ASSERT_EQ(BuildDefinitions(src, dir / "zembo.edf", zbconst::kDefaultDefinitionsKey, &warnings), "");
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
