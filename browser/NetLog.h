#pragma once
// The browser's own record of its network (its net log), read while the browser writes
// it, so that each answer a job reads is checked as it came (AnswerCheck.h). The log
// holds every secret of the job (cookies, logins, pages): it goes through a FIFO in a
// private folder, never reaches the disk, and nothing of it is ever logged.
//
// A request the engine reads is watched before the browser sends it: the log's next
// request of its method and address is bound to it, its body bytes are decoded as they
// come (only those of a compressed answer, and none are kept), and once the log shows
// its end, its record can be taken. The browser writes its log in batches of events;
// Sync has it write out what it has (the engine asks the browser for an address on a
// port the browser refuses: it never leaves the machine) and waits until the reader has
// read that far.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/AnswerCheck.h"
#include "platform/Process.h"

namespace browser {

class NetLog {
 public:
  // Makes the FIFO in `folder` (a private folder that goes with the job) and starts
  // the reader. Throws std::system_error.
  explicit NetLog(const std::filesystem::path& folder);
  // Stops the reader and removes the FIFO.
  ~NetLog();
  NetLog(const NetLog&) = delete;
  NetLog& operator=(const NetLog&) = delete;

  // The switches that make the browser write its log into the FIFO.
  std::vector<std::string> Switches() const;

  // A request the engine reads, before the browser sends it: its DevTools request id,
  // method and address (without a fragment). Again for the same id (its redirect): kept.
  void Watch(const std::string& requestId, const std::string& method, const std::string& url);
  // The record of a watched request whose end the log showed, once (the watch ends);
  // nullopt while it has not ended, or when the log never saw it go out.
  std::optional<AnswerRecord> Take(const std::string& requestId);
  void Forget(const std::string& requestId);
  // The log showed the end of the watched request.
  bool Ended(const std::string& requestId);

  // Hands `request` an address for the browser to load (Network.loadNetworkResource:
  // the page sees no request, and the browser refuses it at once, which it logs) and
  // waits until the reader has read that far, at most until `deadline`; false when it
  // did not come (`request` threw: the browser or its page is gone).
  bool Sync(const std::function<void(const std::string& address)>& request,
            std::chrono::steady_clock::time_point deadline);

  // The reader's part, open to tests: one line of the log as the browser writes it.
  void ReadLine(std::string_view line);

 private:
  struct Source;
  void Read();
  void Event(std::string_view line);

  std::filesystem::path fifo_;
  platform::UniqueFd fd_;
  platform::UniqueFd stop_;  // an eventfd, written by the destructor

  std::mutex mutex_;
  std::condition_variable changed_;
  // From the log's first line: the numbers of the events and errors read here.
  bool constants_ = false;
  int urlRequest_ = -1, requestAlive_ = -1, startJob_ = -1, readHeaders_ = -1, responseHeaders_ = -1,
      filtersSet_ = -1, bytesRead_ = -1, filteredBytesRead_ = -1;
  std::map<int, std::string> errorNames_;
  struct Expected {
    std::string requestId, method, url;
  };
  std::deque<Expected> expected_;                  // watched, not yet seen going out
  std::map<std::int64_t, std::unique_ptr<Source>> sources_;  // by the log's source id
  std::map<std::string, AnswerRecord> ended_;      // by request id
  std::uint64_t marks_ = 0;                        // Sync's addresses made
  std::uint64_t marksRead_ = 0;                    // the last one the reader met
  bool readerEnded_ = false;
  std::thread reader_;
};

}  // namespace browser
