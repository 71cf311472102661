#include "app/HeldJobRows.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "app/SingleInstance.h"
#include "db/TextUtil.h"
#include "platform/JobFiles.h"

namespace {

constexpr std::string_view kFormatLine = "zembostats held job rows 1";

// The named columns (CJobItem::Column bits) of `from` into `to`.
void CopyColumns(const CJobItem& from, unsigned columns, CJobItem& to) {
  if (columns & CJobItem::kStartTime) to.startTime = from.startTime;
  if (columns & CJobItem::kEndTime) to.endTime = from.endTime;
  if (columns & CJobItem::kCancelTime) to.cancelTime = from.cancelTime;
  if (columns & CJobItem::kPid) to.pid = from.pid;
  if (columns & CJobItem::kResult) to.result = from.result;
  if (columns & CJobItem::kRetry) to.retry = from.retry;
}

bool ReadNumber(std::string_view& text, std::int64_t& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

}  // namespace

void HoldJobRow(HeldJobRows& held, const CJobItem& row, unsigned columns) {
  if (row.job_id == 0 || columns == 0) return;
  HeldJobRow& entry = held[row.job_id];
  entry.row.job_id = row.job_id;
  CopyColumns(row, columns, entry.row);
  entry.columns |= columns;
}

std::filesystem::path HeldJobRowsFile(const std::filesystem::path& dataDir) {
  const std::filesystem::path folder = SingleInstance::InstanceFolder(dataDir);
  if (folder.empty()) return {};
  return folder / (SingleInstance::InstanceName(dataDir) + ".rows");
}

std::string FormatHeldJobRows(const HeldJobRows& held) {
  std::string text(kFormatLine);
  text += '\n';
  for (const auto& [id, h] : held) {
    const CJobItem& r = h.row;
    for (std::int64_t v : {id, static_cast<std::int64_t>(h.columns), r.startTime, r.endTime, r.cancelTime,
                           static_cast<std::int64_t>(r.pid), static_cast<std::int64_t>(r.result),
                           static_cast<std::int64_t>(r.retry)})
      text += std::to_string(v) + ' ';
    text.back() = '\n';
  }
  return text;
}

HeldJobRows ReadHeldJobRows(const std::filesystem::path& file) {
  HeldJobRows held;
  std::string text;
  if (file.empty() || ReadFileToString(text, file.string()) != 0) return held;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFormatLine) return held;
  while (std::getline(in, line)) {
    std::string_view rest = line;
    std::int64_t v[8];
    bool ok = true;
    for (std::int64_t& n : v) ok = ok && ReadNumber(rest, n);
    if (!ok || !rest.empty() || v[0] <= 0) continue;
    HeldJobRow h;
    h.row.job_id = v[0];
    h.columns = static_cast<unsigned>(v[1]);
    h.row.startTime = v[2];
    h.row.endTime = v[3];
    h.row.cancelTime = v[4];
    h.row.pid = static_cast<int>(v[5]);
    h.row.result = static_cast<int>(v[6]);
    h.row.retry = static_cast<int>(v[7]);
    held[h.row.job_id] = h;
  }
  return held;
}

bool WriteHeldJobRows(const std::filesystem::path& file, const HeldJobRows& held) {
  if (file.empty()) return false;
  if (held.empty()) return ::unlink(file.c_str()) == 0 || errno == ENOENT;
  const std::filesystem::path temp = file.string() + ".new";
  if (platform::WriteJobFile(temp, FormatHeldJobRows(held)) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}
