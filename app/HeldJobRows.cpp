/*
 * Carries job columns that still have to reach the database from one run to the next, as text in
 * two files. HoldJobRow merges writes into a map, FormatHeldJobRows turns the map into a head and
 * row lines that each end in a check, and WriteHeldJobRows puts the same text at both places. On
 * the way back, ReadHeldJobRowsFile takes one file apart and ReadHeldJobRows chooses between the
 * two by serial, then compares the database identity. The serial comes from the caller and has to
 * rise with each write, since that choice rests on it.
 */
#include "app/HeldJobRows.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string_view>

#include "app/SingleInstance.h"
#include "db/Backup.h"
#include "db/Secrets.h"
#include "db/TextUtil.h"
#include "platform/JobFiles.h"

namespace {

// Compared whole with a file's first line. A change to the order or number of the fields needs a
// new text here, so that files of the old layout are refused instead of misread.
constexpr std::string_view kFormatLine = "zembostats held job rows 2";
// Recognised only to give the refusal its own reason; no rows are taken from such a file.
constexpr std::string_view kEarlierFormatLine = "zembostats held job rows 1";
// Part of the key derivation in Check: with another label, the checks in files already on disk no
// longer match.
constexpr std::string_view kCheckLabel = "zembostats held job rows";
constexpr const char* kFileName = "held-job-rows";
constexpr std::size_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kCheckDigits = 32;  // 128 bits of HMAC-SHA256
constexpr std::size_t kShownLine = 120;
// The bits a row line may name. A further column has to be added here, in CopyColumns, and in the
// field lists of FormatHeldJobRows and ReadRow alike.
constexpr unsigned kKnownColumns = CJobItem::kStartTime | CJobItem::kEndTime | CJobItem::kCancelTime |
                                   CJobItem::kPid | CJobItem::kResult | CJobItem::kRetry;

// The named columns (CJobItem::Column bits) of `from` into `to`.
void CopyColumns(const CJobItem& from, unsigned columns, CJobItem& to) {
  // A column whose bit is clear keeps the value `to` already had, which is what lets HoldJobRow
  // join several partial writes.
  if (columns & CJobItem::kStartTime) to.startTime = from.startTime;
  if (columns & CJobItem::kEndTime) to.endTime = from.endTime;
  if (columns & CJobItem::kCancelTime) to.cancelTime = from.cancelTime;
  if (columns & CJobItem::kPid) to.pid = from.pid;
  if (columns & CJobItem::kResult) to.result = from.result;
  if (columns & CJobItem::kRetry) to.retry = from.retry;
}

// HMAC-SHA256 of `text` under a key of its own drawn from the installation's secret key,
// its first 128 bits in hex.
std::string Check(const SecretKey& key, std::string_view text) {
  unsigned char own[EVP_MAX_MD_SIZE];
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The first HMAC turns the label into a key for these files alone, so a check made here is not
  // the plain HMAC of the text under the installation key.
  HMAC(EVP_sha256(), key.data(), 32, reinterpret_cast<const unsigned char*>(kCheckLabel.data()), kCheckLabel.size(),
       own, &size);
  // `size` goes in as the length of the derived key and comes back as the length of the second
  // result.
  HMAC(EVP_sha256(), own, static_cast<int>(size), reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac,
       &size);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // 16 bytes give 32 digits, the high half of each byte first: 0xa7 becomes "a7".
  for (std::size_t i = 0; i < kCheckDigits / 2; ++i) {
    hex += kDigits[mac[i] >> 4];
    hex += kDigits[mac[i] & 0xf];
  }
  return hex;
}

// The check of a text, compared in time independent of where they differ.
bool ChecksOut(const SecretKey& key, std::string_view text, std::string_view check) {
  // Without a valid key no check can match, so each file is refused at its head line.
  if (!key.valid()) return false;
  const std::string expected = Check(key, text);
  if (check.size() != expected.size()) return false;
  unsigned char diff = 0;
  // The differences are gathered over the whole length with no early exit; the sizes were found
  // equal above, so both indexes stay in range.
  for (std::size_t i = 0; i < check.size(); ++i) diff |= static_cast<unsigned char>(check[i] ^ expected[i]);
  return diff == 0;
}

// Splits at each single space and keeps empty fields: "a  b" gives three, and an empty line gives
// one. A doubled or trailing space therefore breaks the field count the callers test. The views
// point into the caller's text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t space = line.find(' ', at);
    fields.push_back(line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return fields;
}

// A decimal number of digits only that fits; false otherwise.
bool Decimal(std::string_view text, std::uint64_t& out) {
  // This also turns away signs and blanks, so a negative number never reads.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A number beyond 64 bits fails here through `ec`: 18446744073709551615 reads, one more does
  // not.
  return ec == std::errc() && end == text.data() + text.size();
}

// A refused line may hold arbitrary bytes, and the cut at 120 may split a character, so the text
// is made valid UTF-8 after cutting.
std::string Shown(std::string_view line) {
  return line.size() > kShownLine ? ToValidUtf8(std::string(line.substr(0, kShownLine))) + "..."
                                  : ToValidUtf8(std::string(line));
}

// Why a row line does not read; "" when `row` holds it.
std::string ReadRow(std::string_view line, const std::string& database, const SecretKey& key, HeldJobRow& row) {
  const std::vector<std::string_view> f = Fields(line);
  if (f.size() != 9) return "it is not eight numbers and a check";
  static constexpr const char* kNames[] = {"job id", "columns", "start time", "end time",
                                           "stop time", "pid", "result", "retry"};
  std::uint64_t v[8];
  // The values are read unsigned but stored in signed 64-bit fields, hence the upper limit of
  // INT64_MAX.
  for (int i = 0; i < 8; ++i)
    if (!Decimal(f[i], v[i]) || v[i] > static_cast<std::uint64_t>(INT64_MAX))
      return std::string("its ") + kNames[i] + " " + Shown(f[i]) + " is not a number in range";
  if (v[0] == 0) return "its job id is 0";
  // The mask leaves just the bits that are not job columns. Zero is refused too, since HoldJobRow
  // makes no entry without a column.
  if (v[1] == 0 || (v[1] & ~static_cast<std::uint64_t>(kKnownColumns)) != 0)
    return "its columns " + std::to_string(v[1]) + " are not columns of a job row";
  // Positions 5 and 7 are the pid and the retry count, which are narrowed to int below.
  for (int i : {5, 7})
    if (v[i] > static_cast<std::uint64_t>(INT_MAX)) return std::string("its ") + kNames[i] + " " + std::to_string(v[i]) + " is out of range";
  // Tested even when the columns do not include the result, because the number is copied into the
  // row either way.
  if (v[6] > 1) return "its result " + std::to_string(v[6]) + " is neither 0 (done) nor 1 (failed)";
  if ((v[1] & CJobItem::kResult) && !(v[1] & CJobItem::kEndTime)) return "its result is held without its end time";
  // The check covers the database identity followed by the line without its last field. The
  // identity stands only in the head, so a row line moved into another database's file fails here.
  if (!ChecksOut(key, database + " " + std::string(line.substr(0, line.rfind(' '))), f[8]))
    return "its check does not match: Zembo Stats did not write it with this installation's key";
  // `row` is filled only after the last test; a refusal leaves it as the caller passed it.
  row.row.job_id = static_cast<std::int64_t>(v[0]);
  row.columns = static_cast<unsigned>(v[1]);
  row.row.startTime = static_cast<std::int64_t>(v[2]);
  row.row.endTime = static_cast<std::int64_t>(v[3]);
  row.row.cancelTime = static_cast<std::int64_t>(v[4]);
  row.row.pid = static_cast<int>(v[5]);
  row.row.result = static_cast<int>(v[6]);
  row.row.retry = static_cast<int>(v[7]);
  return {};
}

// Why the file at `path` is not read ("" when `text` holds it); `missing` when there is
// none.
std::string ReadOwnFile(const std::filesystem::path& path, std::string& text, bool& missing) {
  missing = false;
  // No link followed, and no wait for a writer of a FIFO at the name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as no file. Any other failure to open is reported, so that rows which
    // exist but cannot be reached do not pass for none held.
    missing = errno == ENOENT;
    return errno == ELOOP ? "it is a symbolic link" : ErrnoWords(errno);
  }
  // The tests use the open descriptor, not the path, so they describe the very file that is read
  // below even if the name is replaced meanwhile.
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) why = ErrnoWords(errno);
  else if (!S_ISREG(st.st_mode)) why = S_ISFIFO(st.st_mode) ? "it is a FIFO, not a file" : "it is not a regular file";
  else if (st.st_uid != ::getuid()) why = "it belongs to user " + std::to_string(st.st_uid) + ", not to this user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = std::string("other users may write it (mode ") + mode + ")";
  } else if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) {
    why = "it is larger than 1 MiB";
  }
  // Skipped when a test above has already set `why`. An interrupted read is repeated; 0 bytes mean
  // the end of the file.
  while (why.empty()) {
    char buffer[1 << 14];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = ErrnoWords(errno);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The size is tested again because the file may grow after fstat. On this refusal `text` holds
    // a part of the file, so callers must go by the returned reason.
    if (text.size() > kMaxFileBytes) why = "it is larger than 1 MiB";
  }
  ::close(fd);
  return why;
}

// The map is ordered by id, so jobs 17 and 3 are listed as "3, 17".
std::string JobList(const HeldJobRows& rows) {
  std::string ids;
  for (const auto& [id, row] : rows) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  return ids;
}

}  // namespace

void HoldJobRow(HeldJobRows& held, const CJobItem& row, unsigned columns) {
  // Tested before the lookup, as `held[...]` would create an entry, and one with id 0 or no
  // columns would be refused when read back.
  if (row.job_id == 0 || columns == 0) return;
  HeldJobRow& entry = held[row.job_id];
  entry.row.job_id = row.job_id;
  CopyColumns(row, columns, entry.row);
  // Bits only accumulate here. With a start time held, a write of end time and result leaves three
  // bits set and the start time as it was.
  entry.columns |= columns;
}

HeldJobRowsPlaces HeldJobRowsFiles(const std::filesystem::path& dataDir) {
  HeldJobRowsPlaces places{dataDir / kFileName, {}};
  const std::filesystem::path folder = SingleInstance::InstanceFolder(dataDir);
  std::error_code ec;
  // No spare when the runtime folder is the data folder itself, since a second copy there would
  // share its disk. If the comparison fails, the folders count as different and the spare is used.
  if (!folder.empty() && !std::filesystem::equivalent(folder, dataDir, ec))
    places.spare = folder / (SingleInstance::InstanceName(dataDir) + ".rows");
  return places;
}

std::string DatabaseIdentity(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &sx) != 0) return {};
  // The identity contains no space, which the four-field head line depends on: device 8, 1 and
  // inode 4711 give "8.1:4711", then ":" and the creation time.
  std::string id = std::to_string(sx.stx_dev_major) + "." + std::to_string(sx.stx_dev_minor) + ":" +
                   std::to_string(sx.stx_ino);
  // The mask tells whether the file system supplied a creation time; without that bit the field
  // means nothing and is left out.
  if (sx.stx_mask & STATX_BTIME)
    id += ":" + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
  return id;
}

std::string FormatHeldJobRows(const HeldJobRowsState& held, const SecretKey& key) {
  std::string text(kFormatLine);
  // The serial is covered by the check as well, so changing it by hand makes the whole file
  // unreadable.
  const std::string head = "database " + held.database + " " + std::to_string(held.serial);
  text += "\n" + head + " " + Check(key, head) + "\n";
  for (const auto& [id, h] : held.rows) {
    const CJobItem& r = h.row;
    std::string line;
    // The order must match the names and positions in ReadRow. Values of columns not held are
    // written too; the second number tells which ones count.
    for (std::int64_t v : {id, static_cast<std::int64_t>(h.columns), r.startTime, r.endTime, r.cancelTime,
                           static_cast<std::int64_t>(r.pid), static_cast<std::int64_t>(r.result),
                           static_cast<std::int64_t>(r.retry)})
      line += (line.empty() ? "" : " ") + std::to_string(v);
    text += line + " " + Check(key, held.database + " " + line) + "\n";
  }
  return text;
}

HeldJobRowsFile ReadHeldJobRowsFile(const std::filesystem::path& file, const SecretKey& key) {
  HeldJobRowsFile result;
  // An empty path is a spare that does not exist: nothing found, nothing to log.
  if (file.empty()) return result;
  const std::string name = "Held job rows: " + file.string();
  std::string text;
  bool missing = false;
  if (std::string why = ReadOwnFile(file, text, missing); !why.empty()) {
    // A missing file is the normal state and stays silent; one that is there but cannot be read
    // gets a log line.
    result.found = !missing;
    if (!missing) result.refused.push_back(name + " not read: " + why);
    return result;
  }
  result.found = true;
  std::vector<std::string_view> lines;
  // A final newline adds no empty line: "a\nb\n" gives two lines. An empty line in the middle is
  // kept and later refused as a row.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::vector<std::string_view> head = lines.size() > 1 ? Fields(lines[1]) : std::vector<std::string_view>{};
  std::uint64_t serial = 0;
  std::string why;
  if (lines.empty() || lines[0] != kFormatLine) {
    why = !lines.empty() && lines[0] == kEarlierFormatLine
              ? "an earlier version wrote it, without naming its database"
              : "it does not begin with \"" + std::string(kFormatLine) + "\"";
  } else if (head.size() != 4 || head[0] != "database" || head[1].empty() || !Decimal(head[2], serial)) {
    why = "its second line does not name a database";
  } else if (!ChecksOut(key, lines[1].substr(0, lines[1].rfind(' ')), head[3])) {
    why = "its check does not match: Zembo Stats did not write it with this installation's key";
  }
  // A bad head rejects the file whole, because its row lines can only be checked against the
  // identity it names.
  if (!why.empty()) {
    result.refused.push_back(name + " not read: " + why);
    return result;
  }
  // Set before the rows are read: a file with some refused lines still counts as read and takes
  // part in the choice by serial.
  result.read = true;
  result.held.database = std::string(head[1]);
  result.held.serial = serial;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    HeldJobRow row;
    std::string refusal = ReadRow(lines[i], result.held.database, key, row);
    // For a job named twice the earlier line stands and the later one is logged.
    if (refusal.empty() && result.held.rows.count(row.row.job_id))
      refusal = "job " + std::to_string(row.row.job_id) + " is held on an earlier line";
    if (refusal.empty()) result.held.rows[row.row.job_id] = row;
    else result.refused.push_back(name + " line " + std::to_string(i + 1) + " not taken: " + refusal + ": " + Shown(lines[i]));
  }
  return result;
}

HeldJobRowsState ReadHeldJobRows(const HeldJobRowsPlaces& places, const std::string& database, const SecretKey& key,
                                 std::vector<std::string>& log) {
  HeldJobRowsFile file = ReadHeldJobRowsFile(places.file, key);
  HeldJobRowsFile spare = ReadHeldJobRowsFile(places.spare, key);
  for (const HeldJobRowsFile* f : {&file, &spare}) log.insert(log.end(), f->refused.begin(), f->refused.end());
  // The later write; the data folder's when both are the same.
  HeldJobRowsFile* taken = file.read ? &file : nullptr;
  const std::filesystem::path* from = &places.file;
  // Strictly greater, so equal serials leave the data folder's file. If write 8 reached only the
  // spare and the file still holds write 7, the spare is taken.
  if (spare.read && (!taken || spare.held.serial > taken->held.serial)) {
    taken = &spare;
    from = &places.spare;
  }
  HeldJobRowsState held;
  held.database = database;
  if (!taken) return held;
  // Taken from both files, and before the database test, so that counting on from it outranks
  // whatever is still on disk even when the rows are dropped. A file that did not read adds 0.
  held.serial = std::max(file.held.serial, spare.held.serial);
  if (taken->held.database != database) {
    // A file for another database that holds no rows loses nothing, so it is not logged.
    if (!taken->held.rows.empty())
      log.push_back("Held job rows: " + from->string() + " holds the rows of job " + JobList(taken->held.rows) +
                    " for another database (file " + taken->held.database + "), not for stats.db now (file " +
                    (database.empty() ? "not read" : database) + "): not written into it");
    return held;
  }
  held.rows = std::move(taken->held.rows);
  return held;
}

bool WriteHeldJobRows(const HeldJobRowsPlaces& places, const HeldJobRowsState& held, const SecretKey& key) {
  // Writing starts from false, since one written copy is enough; removing starts from true, since
  // both files have to be gone.
  bool done = held.rows.empty();
  const std::string text = held.rows.empty() ? std::string() : FormatHeldJobRows(held, key);
  for (const std::filesystem::path& file : {places.file, places.spare}) {
    if (file.empty()) continue;
    if (held.rows.empty()) {
      done = done && (::unlink(file.c_str()) == 0 || errno == ENOENT);
      continue;
    }
    // The new file lies beside its target, so the rename stays within one file system and replaces
    // the old file in one step. After a failure it is removed and the old file stays, with its
    // lower serial.
    const std::filesystem::path temp = file.string() + ".new";
    if (platform::WriteJobFile(temp, text) == 0 && ::rename(temp.c_str(), file.c_str()) == 0) done = true;
    else ::unlink(temp.c_str());
  }
  return done;
}
