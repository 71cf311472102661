// Account parameters (scrambled, secrets sealed, names never in the SQL text),
// program parameters, and the sealing itself.
#include <gtest/gtest.h>

#include "db/AccParams.h"
#include "db/Constants.h"
#include "db/Secrets.h"
#include "tests/db/OpenSupport.h"

using testsupport::DataFolder;
using testsupport::FakeUi;

namespace {

// Each test gets its own data folder with a fresh stats.db and the fixture zembo.edf, opened
// through db_ with the test key. SetUp adds items 5 and 6, both with system_id 111, so a test can
// write to one and check that the other is left alone.
class Params : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    ASSERT_TRUE(db_.Execute(
        "INSERT INTO account(accitem_id,account_id,system_id) VALUES (5,5,111),(6,6,111)"));
  }
  // The stored BLOB of a parameter, as bytes.
  std::string Stored(std::int64_t item, const std::string& name) {
    std::vector<CAccParamItem> rows;
    // The rows are read without GetAccParam, so apvalue holds the bytes as stored: still scrambled
    // and, for a secret, still sealed.
    EXPECT_TRUE(LoadAccParamRows(db_, rows, "accitem_id=" + std::to_string(item)));
    for (const CAccParamItem& r : rows)
      if (r.apname == name) return r.apvalue;
    // A stored empty value also comes back as an empty string; the recorded failure is what tells
    // a missing row from it.
    ADD_FAILURE() << "no row " << name;
    return {};
  }

  // Members are destroyed in reverse order, so db_ goes first, while the sink it points to and the
  // folder with its file still exist.
  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
};

TEST_F(Params, ValuesAreStoredScrambledByPosition) {
  ASSERT_TRUE(SetAccParam(db_, "login", "x", true, 5));
  // At position 0 the factor kAccParamXorA drops out, so a one-byte value is XORed with the low
  // byte of kAccParamXorB alone.
  const unsigned char want = 'x' ^ (zbconst::kAccParamXorB & 0xFF);
  EXPECT_EQ(Stored(5, "login"), std::string(1, static_cast<char>(want)));
  EXPECT_EQ(db_.GetAccParam("login", 5), "x");

  // The text mixes characters of one, two, three and four UTF-8 bytes, because the position that
  // drives the scrambling counts bytes and not characters.
  const std::string text = "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80 and a longer tail";
  ASSERT_TRUE(SetAccParam(db_, "##notes", text, true, 5));
  const std::string stored = Stored(5, "##notes");
  ASSERT_EQ(stored.size(), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned x = (zbconst::kAccParamXorA * i + zbconst::kAccParamXorB) & 0xFF;
    EXPECT_EQ(static_cast<unsigned char>(stored[i]), static_cast<unsigned char>(text[i]) ^ x) << i;
  }
  EXPECT_EQ(db_.GetAccParam("##notes", 5), text);
  // XOR with the same position bytes undoes itself, so one function both scrambles and
  // unscrambles.
  EXPECT_EQ(ScrambleAccParam(ScrambleAccParam(text)), text);

  // An empty value is kept as a row with an empty BLOB; without the row, Stored would fail the
  // test.
  ASSERT_TRUE(SetAccParam(db_, "##notes2", "", true, 5));
  EXPECT_EQ(Stored(5, "##notes2"), "");
}

TEST_F(Params, NumbersDefaultsAndReplacement) {
  // The default stands in only for a missing row. Once "abc" is stored the answer is 0, not 240,
  // as the text holds no number.
  EXPECT_EQ(db_.GetAccParamInt64("##dint", 240, 5), 240);
  ASSERT_TRUE(SetAccParam(db_, "##dint", "abc", true, 5));
  EXPECT_EQ(db_.GetAccParamInt64("##dint", 240, 5), 0);
  // This write runs inside a transaction that the test opens and commits itself. It must replace
  // the "abc" row, so the count below stays 1.
  db_.Execute("BEGIN IMMEDIATE");
  ASSERT_TRUE(SetAccParamInt64(db_, "##dint", -90, 5));
  db_.Execute("COMMIT");
  EXPECT_EQ(db_.GetAccParamInt64("##dint", 240, 5), -90);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM accparam WHERE accitem_id=5 AND apname='##dint'"), 1);

  // 10000 is the answer both without a row and for a stored 0; 9550 is returned as it is.
  EXPECT_EQ(db_.GetTotalPercent(5), 10000);
  ASSERT_TRUE(SetAccParam(db_, "##totalpct", "9550", true, 5));
  EXPECT_EQ(db_.GetTotalPercent(5), 9550);
  ASSERT_TRUE(SetAccParam(db_, "##totalpct", "0", true, 5));
  EXPECT_EQ(db_.GetTotalPercent(5), 10000);
}

TEST_F(Params, AFailedWriteKeepsTheOldValue) {
  ASSERT_TRUE(SetAccParam(db_, "login", "old", true, 5));
  // With query_only SQLite refuses writes on this connection but still reads, so the old value can
  // be checked afterwards.
  ASSERT_TRUE(db_.Execute("PRAGMA query_only = 1"));
  EXPECT_FALSE(SetAccParam(db_, "login", "new", true, 5));
  // A failed write has to close its transaction, or the caller's next statements would run inside
  // it.
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_EQ(db_.GetAccParam("login", 5), "old");
}

TEST_F(Params, NamesAreQuotedNeverSpliced) {
  ASSERT_TRUE(SetAccParam(db_, "login", "five", true, 5));
  ASSERT_TRUE(SetAccParam(db_, "login", "six", true, 6));
  ASSERT_TRUE(SetAccParam(db_, "it's", "quoted", true, 5));
  EXPECT_EQ(db_.GetAccParam("it's", 5), "quoted");

  // A variable name taken from a download program.
  ASSERT_TRUE(SetAccParam(db_, "x' OR '1'='1", "v", true, 5));
  // Pasted between quotes as it stands, this name would end the string and add a condition that is
  // true for every row: a read could return another parameter, and a replacing write could delete
  // them all.
  EXPECT_EQ(db_.GetAccParam("x' OR '1'='1", 5), "v");
  EXPECT_EQ(db_.GetAccParam("login", 5), "five");
  EXPECT_EQ(db_.GetAccParam("login", 6), "six");
  EXPECT_EQ(db_.GetAccParam("it's", 5), "quoted");
  // The four rows are "login" for items 5 and 6, "it's", and the name with the OR; no write
  // removed another's row.
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM accparam"), 4);
}

TEST_F(Params, SecretsAreSealedUnderTheInstallationKey) {
  const std::string password = "hunter2-\xc3\xa4-secret";
  for (const char* name : {"pass", "apikey", "auth_code", "refresh_token"}) {
    ASSERT_TRUE(SetAccParam(db_, name, password, true, 5));
    // The scrambling lies on top of the seal, so it has to be taken off before the format byte
    // shows at position 0.
    const std::string unscrambled = ScrambleAccParam(Stored(5, name));
    ASSERT_FALSE(unscrambled.empty());
    EXPECT_EQ(static_cast<unsigned char>(unscrambled[0]), zbconst::kSealedFormat) << name;
    EXPECT_EQ(unscrambled.find("hunter2"), std::string::npos) << name;
    EXPECT_EQ(db_.GetAccParam(name, 5), password) << name;
  }
  // A seal that does not open leaves a log line, as the renamed row further down does; four good
  // reads leave none.
  EXPECT_TRUE(ui_.logs.empty());

  // A row copied to another item still opens: the account is not part of the seal.
  ASSERT_TRUE(db_.Execute(
      "INSERT INTO accparam SELECT 6, apname, apvalue FROM accparam WHERE accitem_id=5 AND apname='pass'"));
  EXPECT_EQ(db_.GetAccParam("pass", 6), password);
  // Under another parameter name it does not.
  ASSERT_TRUE(db_.Execute(
      "UPDATE accparam SET apname='apikey' WHERE accitem_id=6 AND apname='pass'"));
  // The parameter name is bound into the seal, so moving the bytes to another name makes them
  // unreadable, even with the right key. The read gives an empty string and one log line, not an
  // error box.
  EXPECT_EQ(db_.GetAccParam("apikey", 6), "");
  ASSERT_EQ(ui_.logs.size(), 1u);
  EXPECT_EQ(ui_.logs[0].find("hunter2"), std::string::npos);
}

TEST_F(Params, ASecretOfAnotherInstallationReadsEmpty) {
  ASSERT_TRUE(SetAccParam(db_, "pass", "mine", true, 5));
  CAccParamItem foreign;
  foreign.accitem_id = 6;
  foreign.apname = "pass";
  // SetValue seals under a key filled with 'q' where this folder's key has 'k', which stands for a
  // row brought over from another installation.
  foreign.SetValue("theirs", SecretKey(testsupport::TestDatabaseKey('q')));
  ASSERT_TRUE(SaveAccountParams(db_, {foreign}, "accitem_id=6", true));
  EXPECT_EQ(db_.GetAccParam("pass", 6), "");
  EXPECT_EQ(db_.GetAccParam("pass", 5), "mine");
  // Only the read of item 6 logs; the folder's own secret opens as before.
  EXPECT_EQ(ui_.logs.size(), 1u);
}

TEST_F(Params, AFailingInsertOfASecretShowsNoSecretInTheErrorDetail) {
  // The trigger lets the INSERT reach SQLite and fail there, so the statement itself ends up in
  // the error detail.
  ASSERT_TRUE(db_.Execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON accparam BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  EXPECT_FALSE(SetAccParam(db_, "pass", "hunter2", true, 5));
  ASSERT_EQ(ui_.questions.size(), 1u);
  const std::string& box = ui_.questions[0];
  // The box shows the detail as scrambled hex lines; they are joined and turned back into text
  // before the search.
  const std::string detail = UnscrambleErrorDetail(testsupport::ErrorCodeOfBox(box));
  EXPECT_NE(detail.find("refused"), std::string::npos) << detail;
  // Finding the statement here gives the next check its weight: the detail does quote the INSERT,
  // yet the password is not in it.
  EXPECT_NE(detail.find("INSERT INTO [accparam]"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("hunter2"), std::string::npos) << detail;
}

TEST_F(Params, ProgramParameters) {
  // SetUp writes none of these program parameters; they come with the files it opens. A missing
  // one gives the default, or an empty string when no default is passed.
  EXPECT_EQ(db_.GetSysParam(111, "@@chr"), "1");
  EXPECT_EQ(db_.GetSysParam(111, "q'name"), "found with its quote");
  EXPECT_EQ(db_.GetSysParam(111, "none"), "");
  EXPECT_EQ(db_.GetSysParam(111, "none", "def"), "def");
  EXPECT_EQ(db_.GetSysParam(112, "@@chr", "0"), "0");
  EXPECT_TRUE(HasApiKeyParam(db_, 111));
  EXPECT_FALSE(HasApiKeyParam(db_, 112));
  CSysParamItem item;
  // The condition brings its own leading space and brackets, so it can follow AND directly.
  ASSERT_TRUE(LoadSysParamWhere(db_, item, "system_id=111 AND" + MakeSpNameCondition("aurl")));
  EXPECT_EQ(item.spvalue, "https://127.0.0.1/demo/");
  EXPECT_EQ(item.splabel, "Site");
  EXPECT_EQ(MakeSpNameCondition("a'b"), " (spname='a''b')");
  EXPECT_EQ(ui_.calls(), 0u);
}

// ---- the seal ----

TEST(Secrets, SealAndOpen) {
  const SecretKey key(testsupport::TestDatabaseKey());
  const std::string sealed = SealSecret("top secret", "accparam:pass", key);
  // The text is 10 bytes long and the seal adds 29, which makes 39.
  EXPECT_EQ(sealed.size(), 1 + 12 + 10 + 16u);
  EXPECT_NE(SealSecret("top secret", "accparam:pass", key), sealed);  // fresh nonce

  std::string plain;
  EXPECT_TRUE(OpenSecret(sealed, "accparam:pass", key, plain));
  EXPECT_EQ(plain, "top secret");

  // Each entry starts from a seal that opens and spoils one thing, except "not sealed": its 32
  // bytes are more than the 29 a seal adds, so it is not too short to be one.
  struct Refused {
    const char* why;
    std::string stored;
    std::string context;
    SecretKey key;
  };
  std::string tampered = sealed;
  tampered[20] ^= 1;
  for (const Refused& r : {Refused{"other context", sealed, "accparam:apikey", key},
                           Refused{"other key", sealed, "accparam:pass", SecretKey(testsupport::TestDatabaseKey('x'))},
                           Refused{"tampered", tampered, "accparam:pass", key},
                           Refused{"cut short", sealed.substr(0, 20), "accparam:pass", key},
                           Refused{"not sealed", "plain text that is long enough..", "accparam:pass", key},
                           Refused{"no key", sealed, "accparam:pass", SecretKey()}}) {
    // The old content shows that a refused seal also clears the output, so a caller who ignores
    // the result gets no stale text.
    plain = "left over";
    EXPECT_FALSE(OpenSecret(r.stored, r.context, r.key, plain)) << r.why;
    EXPECT_EQ(plain, "") << r.why;
  }
  // An empty secret is not sealed at all: it stays empty and opens as empty. Sealing real text
  // without a key throws, whereas opening without one only returns false.
  EXPECT_EQ(SealSecret("", "accparam:pass", key), "");
  EXPECT_TRUE(OpenSecret("", "accparam:pass", key, plain));
  EXPECT_THROW(SealSecret("x", "accparam:pass", SecretKey()), std::logic_error);
}

TEST(Secrets, OneListOfSealedNamesAndIds) {
  for (const char* name : {"pass", "apikey", "auth_code", "refresh_token"})
    EXPECT_TRUE(IsSealedAccParam(name)) << name;
  // "Pass" is in the list because names are compared with their case; only the lower-case spelling
  // is sealed.
  for (const char* name : {"login", "oauth2_port", "##notes", "Pass"})
    EXPECT_FALSE(IsSealedAccParam(name)) << name;
  for (int id : {123, 136, 142}) EXPECT_TRUE(IsSealedSetting(id)) << id;
  for (int id : {1, 122, 141, 153}) EXPECT_FALSE(IsSealedSetting(id)) << id;
}

}  // namespace
