/*
 * Ties the job runner to one browser page: it builds and attaches an engine for a job and writes
 * the job's snapshot and log files. CreateEngine takes the site addresses and the login from the
 * first item, then hands the engine to the base class. Both writers get their path from JobFile
 * and do nothing when it is empty. A page whose documents cannot be read does not stop the
 * snapshot, which is then written without them.
 */
#include "helper/EngineWindow.h"

#include <cstring>

#include "db/StatsData.h"
#include "helper/Snapshot.h"
#include "platform/JobFiles.h"

namespace helper {

EngineWindow::EngineWindow(CStatsData& db, HelperChannel& channel, BrowserPage* page, NetworkSettings& network,
                           StopSource* stop, EngineWindowOptions options)
    : CEngineWndBase(db, options.helper, channel),
      page_(page),
      network_(network),
      stop_(stop),
      options_(std::move(options)) {}

int EngineWindow::CreateEngine(std::string& sessionText) {
  for (const std::string& secret : options_.secrets) AddSecret(secret);
  if (!page_) {
    if (!options_.browserError.empty()) Log(options_.browserError + "\r\n");
    return -1;
  }
  // Needs at least one item, since the site and the account are taken from the first.
  const CItemDesc& first = items().front();
  auto engine = std::make_unique<CEngineIE>(sessionText, *page_, network_);
  engine->SetDatabase(&db());
  engine->SetStopSource(stop_);
  if (options_.credentials) {
    auto param = [&](const char* name) {
      std::string value = db().GetSysParam(first.program.system_id, name);
      // The item's own system wins; psystem_id is asked only when that value is empty and the id
      // is not 0.
      if (value.empty() && first.program.psystem_id != 0) value = db().GetSysParam(first.program.psystem_id, name);
      return value;
    };
    std::vector<std::string> hosts;
    for (const char* name : {"aurl", "adminurl"})
      if (std::string url = param(name); !url.empty()) hosts.push_back(url);
    options_.credentials(std::move(hosts), db().GetAccParam("login", first.account.account_id),
                         db().GetAccParam("pass", first.account.account_id));
  }
  // The plain pointer is kept because the move empties engine; Attach then runs on the object that
  // the base class has been given.
  CEngineIE* attached = engine.get();
  SetEngine(std::move(engine));
  return attached->Attach();
}

std::filesystem::path EngineWindow::JobFile(int kind) const {
  if (items().empty()) return {};
  return platform::GetJobLogPath(kind, items().front().account.account_id, options_.dataDir);
}

void EngineWindow::SavePageSnapshot() {
  const auto path = JobFile(platform::kJobSnapshot);
  if (path.empty()) return;
  std::vector<SnapshotDocument> documents;
  if (page_) {
    try {
      documents = page_->SnapshotDocuments();
    } catch (const std::exception&) {
      documents.clear();
    }
  }
  if (documents.empty()) Log("#GD=0\r\n");
  LearnAddress(PageAddress());
  const auto mask = [this](std::string text) { return MaskSecrets(std::move(text)); };
  if (int err = WriteSnapshotFile(path, documents, page_, logText(), mask); err != 0)
    Log(std::string("#snap ") + std::strerror(err) + "\r\n");
}

std::string EngineWindow::PageAddress() {
  try {
    return page_ ? page_->LocationUrl() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

void EngineWindow::AppendJobLog(std::string_view text) {
  if (const auto path = JobFile(platform::kJobLog); !path.empty()) platform::AppendJobFile(path, text);
}

std::string EngineWindow::BrowserEndReason() { return page_ ? page_->EndReason() : std::string(); }

}  // namespace helper
