#pragma once
// The helper's engine "window" without a window: the job runner bound to one page (the
// helper's browser, or a test's page), its network settings and stop sources. It makes
// each job's CEngineIE (site credentials of the first item's main account, offered only
// to the hosts of the program's "aurl" and "adminurl"), and writes the job's page
// snapshot and log lines (kind 0 and kind 3 job files of the first item's main account,
// secrets masked).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helper/Capture.h"
#include "helper/HelperEngine.h"
#include "helper/JobRunner.h"
#include "helper/Page.h"

namespace helper {

struct EngineWindowOptions {
  HelperOptions helper;
  std::filesystem::path dataDir;         // job files go to its jobs folder
  std::vector<std::string> secrets;      // masked in every snapshot (the proxy password)
  // Called with the first item's site hosts and credentials before each job (the
  // browser answers authentication challenges with them); may be empty.
  std::function<void(std::vector<std::string> hosts, std::string user, std::string password)> credentials;
  // Why the browser did not start (an unusable proxy address, ...): in every failing
  // job's log.
  std::string browserError;
};

class EngineWindow : public CEngineWndBase {
 public:
  // page may be null: the browser could not be started, every job fails (" #eini -1").
  EngineWindow(CStatsData& db, HelperChannel& channel, BrowserPage* page, NetworkSettings& network,
               StopSource* stop, EngineWindowOptions options);

  int CreateEngine(std::string& sessionText) override;
  void SavePageSnapshot() override;
  void AppendJobLog(std::string_view text) override;
  std::string BrowserEndReason() override;
  std::string PageAddress() override;

 private:
  // A job file of the first item's main account; empty without one.
  std::filesystem::path JobFile(int kind) const;

  BrowserPage* page_;
  NetworkSettings& network_;
  StopSource* stop_;
  EngineWindowOptions options_;
};

}  // namespace helper
