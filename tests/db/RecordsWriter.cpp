// Child process of the AddAccount test: a second writer of [account] rows, as a
// download child adding sub-accounts while the main program creates accounts.
//   db_records_writer <data folder> <account_id> <ready file> <stop file>
// Inserts sub-account rows of program 202 under the login in autocommit, one after
// another, until the stop file exists; the ready file appears after the first insert.
// Exit codes: 0 fine, 2 usage, 3 a database error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "db/Accounts.h"
#include "db/StatsData.h"
#include "tests/db/OpenSupport.h"

namespace {

class ExitOnError : public DatabaseUi {
 public:
  void ShowError(const std::string& text) override {
    std::fprintf(stderr, "database error: %s\n", text.c_str());
    std::_Exit(3);
  }
  bool AskYesNo(const std::string& text) override {
    ShowError(text);
    return false;
  }
  void CopyToClipboard(const std::string&) override {}
  void Log(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: db_records_writer <folder> <account_id> <ready> <stop>\n");
    return 2;
  }
  ExitOnError ui;
  CStatsData db(DbErrorPolicy::Report, &ui);
  const std::string error = db.Open(argv[1], testsupport::TestKeys());
  if (!error.empty()) {
    std::fprintf(stderr, "open: %s\n", error.c_str());
    return 3;
  }
  const long long accountId = std::atoll(argv[2]);
  for (long n = 0; !std::filesystem::exists(argv[4]); ++n) {
    CAccountItem item;
    item.account_id = accountId;
    item.system_id = 202;
    item.aname = "child";
    item.active = 1;
    item.subVal = "sub" + std::to_string(n);
    if (!InsertAccountRow(db, item)) return 3;
    if (n == 0) std::ofstream(argv[3]).put('x');
    // A short pause lets the other process in between inserts; the inserts still
    // fall between the statements of anything that is not one transaction.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return 0;
}
