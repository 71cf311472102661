// The program and definitions update against a stand-in of the maker's service over
// HTTPS: signed definitions replace zembo.edf through ReplaceDatabaseFile; a wrong,
// missing or tampered signature, or no configured key, replaces nothing and leaves no
// file; the upgrade starts only a verified updater; the scheduler comes back as it was.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/DatabaseReplace.h"
#include "app/UpdateCheck.h"
#include "db/Accounts.h"
#include "db/Base64.h"
#include "db/Constants.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ServiceTestSupport.h"
#include "tests/db/OpenSupport.h"

namespace {

// Reads in binary mode, so the bytes compare exactly. A file that can't be opened gives an empty
// string instead of an error, which a comparison with non-empty content then shows.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An Ed25519 key pair of the test.
class SigningKey {
 public:
  // Each object generates a fresh pair, so a signature made with one SigningKey does not verify
  // under the public key of another.
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}
  // Writes the 32 raw key bytes as 64 lowercase hex digits, high half first: byte 0x0a becomes
  // "0a". CheckForUpdate and VerifyUpdateSignature are given the key in this form.
  std::string PublicHex() const {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &len);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    return out;
  }
  // Ed25519 takes no separate digest, hence the null digest type, and signs the whole message in
  // one EVP_DigestSign call instead of by updates. The 64-byte result goes out as Base64 text
  // because it travels as a line of the answer.
  std::string Sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return Base64EncodeToString(sig, len);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// The service's answer "1" with a file, its extra line and a signature line.
std::string FileAnswer(const std::string& file, const std::string& extra, const std::string& signature) {
  // The size line counts the file alone, and no separator follows the file, so the extra line
  // starts right after its last byte. File "ab", extra "x" and signature "s" give
  // "1\n2\nabx\ns\n".
  return "1\n" + std::to_string(file.size()) + "\n" + file + extra + "\n" + signature + "\n";
}

// Downloads and database replacement run for real here, while the scheduler, account list, program
// finder, window and updater are only flags, counters and recorded arguments that the tests read
// afterwards.
class FakeUpdateHost : public UpdateHost {
 public:
  // The callbacks capture this object and work on its references, so the host must stay where it
  // was built and the database, settings and data folder must outlive it.
  FakeUpdateHost(CStatsData& db, CStatInfoList& settings, const testsupport::DataFolder& data)
      : db_(db), settings_(settings), data_(data) {
    context_.folder = data.folder();
    context_.closeDatabase = [&] { db_.Close(); };
    // Open reports an error text, and an empty one means success, so it is turned into the bool
    // the context wants.
    context_.openDatabase = [&] { return db_.Open(data_.folder(), data_.keys()).empty(); };
    context_.addMissingGroupAccounts = [&] { return AddMissingGroupAccounts(db_, true); };
    // Raises the same counter as CloseWindow, so a test that expects one close would also notice
    // one asked for through the replacement.
    context_.closeWindow = [&] { ++closes; };
    context_.connections = &connections_;
  }
  CStatsData& Database() override { return db_; }
  CStatInfoList& Settings() override { return settings_; }
  std::string Folder() override { return data_.folder(); }
  bool SchedulerArmed() override { return armed; }
  void StopScheduler() override { armed = false; }
  void StartScheduler() override { armed = true; }
  bool JobsRunning() override { return jobs; }
  // The mode is recorded before the worker starts, so an empty list proves no download was
  // attempted. Wait blocks until the worker is done, which lets the tests check results as soon as
  // CheckForUpdate returns. An answer without box text shows nothing.
  bool RunDownload(const UpdateDownload::Request& request, UpdateAnswer& answer) override {
    modes.push_back(request.mode);
    UpdateDownload worker;
    worker.Start(request, {}, {});
    worker.Wait();
    answer = worker.result();
    const UpdateBox box = UpdateResultBox(answer);
    if (!box.text.empty()) ShowMessage(box.text, 57344, box.style);
    return true;
  }
  bool ReplaceDefinitions(const std::string& newFile) override {
    // Noted before the replacement runs, so a failed attempt is counted too.
    replaced.push_back(newFile);
    return ReplaceDatabaseFile(context_, newFile, "zembo.edf");
  }
  void RefreshAccountList() override { ++refreshes; }
  void FindPrograms(std::int64_t day) override { finder.push_back(day); }
  void PrepareClose() override { ++prepares; }
  void CloseWindow() override { ++closes; }
  // Starts no process: it keeps the arguments and reports 0.
  int StartUpdater(const std::vector<std::string>& argv) override {
    updater = argv;
    return 0;
  }

  bool armed = true;
  bool jobs = false;
  std::vector<int> modes;
  std::vector<std::string> replaced;
  int refreshes = 0, prepares = 0, closes = 0;
  std::vector<std::int64_t> finder;
  std::vector<std::string> updater;

 private:
  CStatsData& db_;
  CStatInfoList& settings_;
  const testsupport::DataFolder& data_;
  DatabaseReplaceContext context_;
  ConnectionRegistry connections_;
};

class UpdateTest : public ::testing::Test {
 protected:
  // The database has to be open before the settings are loaded from it. The service address then
  // goes into setting 170, and the login into 171 and 172.
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    LoadSettings(settings_, db_);
    settings_.Set(170, service_.BaseUrl());
    settings_.Set(171, "user");
    settings_.Set(172, "pw");
    newEdf_ = ReadFile(ZEMBO_FIXTURE_EDF);
    // One account, so that no "add programs?" question follows.
    AddAccount(db_, false, 0, "", 301);
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const apptest::Box& b : boxes_.boxes) out.push_back(b.text);
    return out;
  }
  // Tells whether the file itself was exchanged, which its content can't show when the old and new
  // bytes are equal.
  ino_t EdfInode() const {
    struct stat st {};
    ::stat(data_.edf_path().c_str(), &st);
    return st.st_ino;
  }
  void Answer(std::string body) {
    // The body is captured by value, since the handler runs after this function has returned. It
    // serves the same reply to each request until the next Answer.
    service_.answer = [body](const httptest::RecordedRequest&) { return apptest::ServiceReply{200, body}; };
  }

  testsupport::TempDir dir_;
  apptest::FakeService service_{dir_.path()};
  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  CStatInfoList settings_;
  apptest::ScriptedBoxes boxes_;
  // Declared after the database, settings and data folder it refers to, so it is built after them
  // and destroyed before them.
  FakeUpdateHost host_{db_, settings_, data_};
  SigningKey key_;
  std::string newEdf_;
  const std::string rates_ = "1,20454,1.1|2,20454,1.25";
};

TEST_F(UpdateTest, SignedDefinitionsReplaceTheFile) {
  Answer(FileAnswer(newEdf_, rates_, key_.Sign(UpdateSignedMessage(2, rates_, newEdf_))));
  // Must be read before the check, as the old file is gone afterwards.
  const ino_t before = EdfInode();
  CheckForUpdate(host_, key_.PublicHex());

  ASSERT_EQ(host_.replaced.size(), 1u);
  EXPECT_EQ(host_.replaced[0], data_.folder() + "ddata.tmp");
  EXPECT_NE(EdfInode(), before);
  EXPECT_EQ(ReadFile(data_.edf_path()), newEdf_);
  EXPECT_FALSE(std::filesystem::exists(data_.folder() + "ddata.tmp"));
  EXPECT_TRUE(db_.IsOpen());
  EXPECT_FALSE(GetSettingText(settings_, 153).empty());
  EXPECT_NE(GetSettingText(settings_, 132), "");
  EXPECT_EQ(host_.refreshes, 1);
  EXPECT_TRUE(host_.armed);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{LoadResString(61241)});

  const std::vector<httptest::RecordedRequest> requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/zb/php/auth/auth.php");
  EXPECT_EQ(requests[0].query, "a=2&pv=1.1.5.6");
  // This is "user:pw" in Base64, the login put together from settings 171 and 172.
  EXPECT_EQ(requests[0].headers.at("authorization"), "Basic dXNlcjpwdw==");
}

TEST_F(UpdateTest, UnverifiedDefinitionsReplaceNothing) {
  SigningKey other;
  std::string tampered = newEdf_;
  // Flips one bit and keeps the length, so the size line still fits and only the signature can
  // give the change away.
  tampered[100] = static_cast<char>(tampered[100] ^ 1);
  // Each case departs from a good answer in one respect: the signer, the file, the extra line, the
  // signed mode number (3 instead of 2) or the signature text.
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"another key", FileAnswer(newEdf_, rates_, other.Sign(UpdateSignedMessage(2, rates_, newEdf_)))},
      {"tampered file", FileAnswer(tampered, rates_, key_.Sign(UpdateSignedMessage(2, rates_, newEdf_)))},
      {"other rates", FileAnswer(newEdf_, "1,20454,9.9", key_.Sign(UpdateSignedMessage(2, rates_, newEdf_)))},
      {"signed as the updater", FileAnswer(newEdf_, rates_, key_.Sign(UpdateSignedMessage(3, rates_, newEdf_)))},
      {"no signature", FileAnswer(newEdf_, rates_, "")},
      {"not Base64", FileAnswer(newEdf_, rates_, "%%%")},
  };
  const ino_t before = EdfInode();
  for (const auto& c : cases) {
    // Boxes pile up across calls, so they are cleared for each case to be judged by its own box.
    boxes_.boxes.clear();
    Answer(c.body);
    CheckForUpdate(host_, key_.PublicHex());
    EXPECT_TRUE(host_.replaced.empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(data_.folder() + "ddata.tmp")) << c.what;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{LoadResString(24602)}) << c.what;
    EXPECT_TRUE(host_.armed) << c.what;
  }
  EXPECT_EQ(EdfInode(), before);
  EXPECT_EQ(GetSettingText(settings_, 132), "");
}

TEST_F(UpdateTest, NothingIsAskedWithoutKeyOrService) {
  // A properly signed answer stands ready, so the missing requests below come from the refusals
  // and not from a bad reply.
  Answer(FileAnswer(newEdf_, rates_, key_.Sign(UpdateSignedMessage(2, rates_, newEdf_))));
  CheckForUpdate(host_, "");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{LoadResString(24601)});
  // The project ships without a key: updates are refused as they are.
  EXPECT_TRUE(zbconst::kUpdatePublicKey.empty());

  boxes_.boxes.clear();
  settings_.Set(170, "");
  CheckForUpdate(host_, key_.PublicHex());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{LoadResString(24600)});

  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_TRUE(host_.modes.empty());
  EXPECT_TRUE(host_.armed);
}

TEST_F(UpdateTest, JobsRunningAndOtherAnswers) {
  host_.jobs = true;
  host_.armed = false;  // stays as it was
  CheckForUpdate(host_, key_.PublicHex());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{LoadResString(61220)});
  EXPECT_FALSE(host_.armed);
  EXPECT_TRUE(service_.Requests().empty());
  host_.jobs = false;
  host_.armed = true;

  // The first line picks the outcome. Texts after 2 and 5 arrive URL-encoded, with "+" and "%20"
  // both read as a space. An unknown number, a size of 0, and a body of 5 bytes where 100 were
  // announced all end in "Error".
  const struct {
    std::string body;
    std::string box;
    unsigned icon;
  } cases[] = {
      {"6\n", LoadResString(61211), MB_ICONINFORMATION},
      {"2\nNew+version+soon\n", "New version soon", MB_ICONINFORMATION},
      {"5\nWrong%20password\n", "Wrong password", MB_ICONERROR},
      {"9\n", "Error", MB_ICONERROR},
      {"1\n0\n", "Error", MB_ICONERROR},
      {"1\n100\nshort", "Error", MB_ICONERROR},
  };
  for (const auto& c : cases) {
    boxes_.boxes.clear();
    Answer(c.body);
    CheckForUpdate(host_, key_.PublicHex());
    ASSERT_EQ(boxes_.boxes.size(), 1u) << c.body;
    EXPECT_EQ(boxes_.boxes[0].text, c.box) << c.body;
    // The mask keeps the icon bits of the style and drops the button bits below them.
    EXPECT_EQ(boxes_.boxes[0].style & 0xF0, c.icon) << c.body;
    EXPECT_TRUE(host_.armed);
  }
  EXPECT_TRUE(host_.replaced.empty());

  // Nothing to show yet: the user is asked whether to add programs.
  ASSERT_TRUE(db_.Execute("DELETE FROM account"));
  boxes_.boxes.clear();
  // Used in order: OK closes the update box, then Yes answers the question about adding programs,
  // which leads to the single FindPrograms(0) below.
  boxes_.answers = {IDOK, IDYES};
  Answer("6\n");
  CheckForUpdate(host_, key_.PublicHex());
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{LoadResString(61211), LoadResString(168)}));
  EXPECT_EQ(host_.finder, std::vector<std::int64_t>{0});
}

TEST_F(UpdateTest, UpgradeStartsOnlyAVerifiedUpdater) {
  const std::string program = "#!/bin/sh\nexit 0\n";
  const std::string good = FileAnswer(program, "", key_.Sign(UpdateSignedMessage(3, "", program)));
  // A well-formed signature by the right key, but over the program with one more space.
  const std::string bad = FileAnswer(program, "", key_.Sign(UpdateSignedMessage(3, "", program + " ")));
  std::string next;
  // Requests starting with "a=2" get the offer to upgrade, and others get whatever `next` holds at
  // that moment. It is captured by reference so that the test can swap the reply between checks.
  service_.answer = [&](const httptest::RecordedRequest& r) {
    return apptest::ServiceReply{200, r.query.rfind("a=2", 0) == 0 ? std::string("7\n") : next};
  };
  const std::string path = data_.folder() + "zembo-up.exe";

  // No: nothing is downloaded.
  boxes_.answers = {IDNO};
  CheckForUpdate(host_, key_.PublicHex());
  // Only the question to the service went out; the updater's own download would have added a 3.
  EXPECT_EQ(host_.modes, std::vector<int>{2});
  EXPECT_TRUE(host_.armed);
  EXPECT_EQ(host_.closes, 0);

  // A file that does not verify, or a failed answer, starts nothing (a stale updater
  // left from before included).
  std::ofstream(path) << "stale";
  for (const std::string& answer : {bad, std::string("5\nbusy\n")}) {
    next = answer;
    boxes_.answers = {IDYES};
    CheckForUpdate(host_, key_.PublicHex());
    EXPECT_TRUE(host_.updater.empty());
    EXPECT_EQ(host_.prepares, 0);
    EXPECT_EQ(host_.closes, 0);
    EXPECT_TRUE(host_.armed);
  }
  // Neither failed download wrote over the file that was already there.
  EXPECT_EQ(ReadFile(path), "stale");

  next = good;
  boxes_.answers = {IDYES};
  CheckForUpdate(host_, key_.PublicHex());
  EXPECT_EQ(host_.updater, (std::vector<std::string>{path, "/SILENT", "/LANG=en"}));
  EXPECT_EQ(host_.prepares, 1);
  EXPECT_EQ(host_.closes, 1);
  EXPECT_EQ(ReadFile(path), program);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. What remains lets the owner alone read, write and run the
  // updater.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(service_.Requests().back().query, "a=3&pv=1.1.5.6");
}

TEST(UpdateSignature, KeysAndSignatures) {
  SigningKey key;
  const std::string sig = key.Sign(UpdateSignedMessage(2, "x", "file"));
  EXPECT_TRUE(VerifyUpdateSignature(key.PublicHex(), 2, "x", "file", sig));
  EXPECT_FALSE(VerifyUpdateSignature("", 2, "x", "file", sig));
  // One byte short: 62 hex digits instead of 64.
  EXPECT_FALSE(VerifyUpdateSignature(key.PublicHex().substr(2), 2, "x", "file", sig));
  // The right length, but "g" is not a hex digit.
  EXPECT_FALSE(VerifyUpdateSignature(std::string(64, 'g'), 2, "x", "file", sig));
  // Dropping four Base64 characters takes off three bytes, leaving valid Base64 of 61 bytes where
  // a signature has 64.
  EXPECT_FALSE(VerifyUpdateSignature(key.PublicHex(), 2, "x", "file", sig.substr(4)));
  // The parts are framed: moving a byte from the extra line into the file breaks it.
  EXPECT_FALSE(VerifyUpdateSignature(key.PublicHex(), 2, "", "x\nfile", sig));
}

}  // namespace
