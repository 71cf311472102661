/*
 * Passes program events on to the registered sinks, walking a copy of the list. The pointers are
 * not owned, and a sink that another one unregisters during a call is still called in that round,
 * so it must live until the round ends.
 */
#include "app/ProgramEvents.h"

#include <algorithm>

void ProgramEventsDisp::Unregister(ProgramEventsSink* sink) {
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void ProgramEventsDisp::OnAccountDownloaded(std::int64_t accountId, int state) {
  // A copy: a sink may unregister itself while it is called.
  const std::vector<ProgramEventsSink*> sinks = sinks_;
  for (ProgramEventsSink* s : sinks) s->OnAccountDownloaded(accountId, state);
}

void ProgramEventsDisp::OnAccountsChanged(const void* change) {
  const std::vector<ProgramEventsSink*> sinks = sinks_;
  for (ProgramEventsSink* s : sinks) s->OnAccountsChanged(change);
}

ProgramEventsDisp& ProgramEvents() {
  static ProgramEventsDisp disp;
  return disp;
}
