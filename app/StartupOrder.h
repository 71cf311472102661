#pragma once
// The start-up download order: the accounts that earned most in the last 32 days
// (today included) are downloaded first. A loader thread with its own connection ranks
// the downloadable main accounts by the absolute value of their income over those days,
// converted into the main currency (setting 106) so that amounts of different
// currencies compare, and hands the ids, largest first, to the UI thread (ties keep the
// list order). A failure to open or read gives fewer ids; the result is delivered anyway.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class CStatsData;
class KeyProvider;
class Reactor;

// The ranking on an open connection (reads the settings through it).
std::vector<std::int64_t> LoadAccountsByIncome(CStatsData& db);

// Runs the ranking on its own thread with a private connection to folder's database and
// delivers the ids on the UI thread through reactor.CallAfter. The owner joins it
// (destructor) before the reactor goes.
class StartupLoader {
 public:
  using Deliver = std::function<void(std::vector<std::int64_t>)>;
  StartupLoader(Reactor& reactor, std::string folder, const KeyProvider& keys, Deliver deliver);
  ~StartupLoader();
  StartupLoader(const StartupLoader&) = delete;
  StartupLoader& operator=(const StartupLoader&) = delete;

 private:
  std::thread thread_;
};
