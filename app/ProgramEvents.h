#pragma once
// Program events for the parts that follow downloads and account changes (the
// exporter is one): sinks registered in order, called in that order on the UI thread.
#include <cstdint>
#include <vector>

class ProgramEventsSink {
 public:
  virtual ~ProgramEventsSink() = default;
  // A job of the account has finished with the state of its account line.
  virtual void OnAccountDownloaded(std::int64_t accountId, int state) = 0;
  // The account list changed accounts; the argument is passed through from it.
  virtual void OnAccountsChanged(const void* change) = 0;
};

class ProgramEventsDisp {
 public:
  void Register(ProgramEventsSink* sink) { sinks_.push_back(sink); }
  // Removes every entry of the sink.
  void Unregister(ProgramEventsSink* sink);

  void OnAccountDownloaded(std::int64_t accountId, int state);
  void OnAccountsChanged(const void* change);

 private:
  std::vector<ProgramEventsSink*> sinks_;
};

// The process's dispatcher.
ProgramEventsDisp& ProgramEvents();
