#pragma once
// Shared pieces of the main program's tests: a message-box service that records boxes
// and answers from a script, an account list (the item model of the window) built from
// entries, a fixed clock, a wx console loop that hosts a Reactor, and a full disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include <wx/evtloop.h>
#include <wx/init.h>

#include "app/JobView.h"
#include "app/MessageBox.h"
#include "app/Reactor.h"
#include "app/WxReactorHost.h"
#include "db/DayNumber.h"
#include "db/ProgramItems.h"
#include "db/QDatabase.h"

namespace apptest {

struct Box {
  std::string caption;
  std::string text;
  unsigned style = 0;
};

// Records every box; answers from `answers` (front first), else the default answer.
class ScriptedBoxes : public MessageBoxService {
 public:
  ScriptedBoxes() { SetMessageBoxService(this); }
  ~ScriptedBoxes() override { SetMessageBoxService(nullptr); }
  int ShowMessageBox(const std::string& caption, const std::string& text,
                     unsigned style) override {
    boxes.push_back({caption, text, style});
    if (onBox) onBox();
    if (answers.empty()) return DefaultAnswer(style);
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  void CopyToClipboard(const std::string& text) override { clipboard.push_back(text); }
  // Long work runs at once, its progress box "shown": works lists its texts, and with
  // cancelWork the user's Cancel comes at its first report (only of the work whose text
  // begins with cancelWorkOf, when that is set).
  bool RunWork(const std::string& text, const std::function<void(const WorkProgress&)>& work) override {
    works.push_back(text);
    bool cancelled = false;
    const bool cancels = cancelWork && text.starts_with(cancelWorkOf);
    work([&](double) {
      cancelled = cancelled || cancels;
      return !cancelled;
    });
    return !cancelled;
  }

  std::vector<Box> boxes;
  std::deque<int> answers;
  std::vector<std::string> clipboard;
  std::function<void()> onBox;  // runs while the box is "open"
  std::vector<std::string> works;
  bool cancelWork = false;
  std::string cancelWorkOf;
};

// The account list as lines: main accounts at the top, member programs below them, the
// sub-accounts of a sub-account program below its line.
inline std::list<CProgramItem> BuildLines(const std::vector<CItemDesc>& entries) {
  std::list<CProgramItem> lines;
  for (const CItemDesc& e : entries) {
    if (e.IsMainAccount()) {
      lines.emplace_back(e);
      continue;
    }
    if (lines.empty()) continue;
    CProgramItem& main = lines.back();
    if (!e.account.subVal.empty() && !main.subItems.empty() &&
        main.subItems.back().info.program.system_id == e.program.system_id) {
      main.subItems.back().AddSubItem(CProgramItem(e));
    } else {
      main.AddSubItem(CProgramItem(e));
    }
  }
  return lines;
}

// A JobView over lines it owns; records what the job code asks of the window.
class FakeView : public JobView {
 public:
  std::vector<CProgramItem*> AccountLines() override {
    std::vector<CProgramItem*> out;
    for (CProgramItem& l : lines) out.push_back(&l);
    return out;
  }
  CProgramItem* FindLine(std::int64_t accitemId) override {
    for (CProgramItem& l : lines)
      if (CProgramItem* found = l.FindInTree(accitemId)) return found;
    return nullptr;
  }
  void LineChanged(CProgramItem& line) override {
    history.push_back({line.info.account.accitem_id, line.downloadState});
  }
  void ReloadAccount(std::int64_t accountId, bool) override { reloads.push_back(accountId); }
  void ResortAccountList() override { ++resorts; }
  void RefreshAccountStats(std::int64_t accitemId) override { refreshed.push_back(accitemId); }
  void NotifyJobResult(CProgramItem& owner, const CStatRow& summary) override {
    notified.push_back({owner.info.account.accitem_id, summary});
  }
  void NotifyNewPayment(CProgramItem& line, std::int64_t amount) override {
    payments.push_back({line.info.account.accitem_id, amount});
  }
  void ShowJobStatus(const JobStatus& status) override { statuses.push_back(status); }
  void CloseWindow() override { ++closes; }
  void OpenInBrowser(const std::string& url) override { urls.push_back(url); }

  // States a line went through, in order.
  std::vector<int> StatesOf(std::int64_t accitemId) const {
    std::vector<int> out;
    for (const auto& [id, state] : history)
      if (id == accitemId) out.push_back(state);
    return out;
  }
  int StateOf(std::int64_t accitemId) {
    CProgramItem* l = FindLine(accitemId);
    return l ? l->downloadState : -100;
  }

  std::list<CProgramItem> lines;
  std::vector<std::pair<std::int64_t, int>> history;
  std::vector<std::int64_t> reloads;
  int resorts = 0;
  std::vector<std::int64_t> refreshed;
  std::vector<std::pair<std::int64_t, CStatRow>> notified;
  std::vector<std::pair<std::int64_t, std::int64_t>> payments;
  std::vector<JobStatus> statuses;
  int closes = 0;
  std::vector<std::string> urls;
};

// A clock fixed at a time the test sets (milliseconds since 1970).
class FixedClock {
 public:
  explicit FixedClock(std::int64_t ms) {
    now_ = ms;
    SetNowFunction(&Now);
  }
  ~FixedClock() { SetNowFunction(nullptr); }
  void Set(std::int64_t ms) { now_ = ms; }
  void Advance(std::int64_t ms) { now_ += ms; }

 private:
  static std::chrono::system_clock::time_point Now() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_));
  }
  static inline std::int64_t now_ = 0;
};

// wx started without a display, a console loop, and the reactor hosted in it.
class WxLoop {
 public:
  WxLoop() : init_(), activator_(&loop_), host_(reactor) {}

  // Runs the loop until done() holds. A hang guard (not a speed check) fails the test
  // after `guard`.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds guard = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    Reactor::Handle tick = reactor.StartTimer(std::chrono::milliseconds(5), [&] {
      if (done() || std::chrono::steady_clock::now() > deadline) loop_.Exit(0);
    }, true);
    if (!done()) loop_.Run();
    const bool ok = done();
    EXPECT_TRUE(ok) << "the loop did not reach the expected state";
    return ok;
  }

  // A nested loop, as a modal box runs one, until done() holds (or the guard ends it).
  void RunNested(const std::function<bool()>& done,
                 std::chrono::milliseconds guard = std::chrono::seconds(60)) {
    wxConsoleEventLoop nested;
    wxEventLoopActivator activate(&nested);
    const auto deadline = std::chrono::steady_clock::now() + guard;
    Reactor::Handle tick = reactor.StartTimer(std::chrono::milliseconds(5), [&] {
      if (done() || std::chrono::steady_clock::now() > deadline) nested.Exit(0);
    }, true);
    if (!done()) nested.Run();
  }

  Reactor reactor;

 private:
  wxInitializer init_;
  wxConsoleEventLoop loop_;
  wxEventLoopActivator activator_;
  WxReactorHost host_;
};

// The disk of a connection (QDatabase::SetSeam) as full while `full` is set: a statement
// that writes fails with SQLITE_FULL, as SQLite's do when the journal finds no room.
class FullDiskSeam : public StatementSeam {
 public:
  int Step(sqlite3_stmt* stmt) override {
    if (full && sqlite3_stmt_readonly(stmt) == 0) return SQLITE_FULL;
    return StatementSeam::Step(stmt);
  }
  bool full = false;
};

}  // namespace apptest
