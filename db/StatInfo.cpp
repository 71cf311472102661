/*
 * Reads and writes the numbered settings in the statinfo table and keeps them in memory as a list
 * of id and text. ReadRow opens sealed settings on the way in and Insert seals them on the way
 * out, so the list holds plain text. Number helpers convert at the edges, since the value itself
 * is text. Saving deletes the rows that match a condition and inserts the list in their place.
 */
#include "db/StatInfo.h"

#include <stdexcept>

#include "db/Numbers.h"
#include "db/Secrets.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"

namespace {

constexpr std::string_view kSelect =
    "SELECT [statinfo].[statinfo_id],[statinfo].[sivalue] FROM [statinfo]";

std::string SelectSql(std::string_view condition) {
  std::string sql(kSelect);
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  return sql;
}

// Reads the current row; a sealed setting is opened (one that does not open reads as
// "" and is logged without its value).
CStatInfoItem ReadRow(CStatsData& db, const QStatement& st) {
  CStatInfoItem item;
  // Each getter returns the next column's index, so the reads must follow the order in kSelect.
  int c = st.GetInt(0, item.statinfo_id);
  st.GetBlob(c, item.sivalue);
  if (IsSealedSetting(item.statinfo_id)) {
    std::string plain;
    if (!OpenSecret(item.sivalue, SettingSecretContext(item.statinfo_id), db.secretKey(), plain)) {
      db.ui().Log("Cannot open the stored value of setting " + FormatInt64(item.statinfo_id));
    }
    item.sivalue = std::move(plain);
  }
  return item;
}

}  // namespace

bool CStatInfoItem::LoadWhere(CStatsData& db, std::string_view condition) {
  QStatement st(&db, SelectSql(condition));
  // Step gives 1 for a row, so false here covers both no match and a failed read, and the item is
  // then left as it was.
  if (!st.IsPrepared() || st.Step() != 1) return false;
  *this = ReadRow(db, st);
  return true;
}

bool CStatInfoItem::Insert(CStatsData& db, bool replace) const {
  QStatement st(&db, std::string(replace ? "REPLACE INTO " : "INSERT INTO ") +
                         "[statinfo]([statinfo_id],[sivalue]) VALUES (?,?)");
  if (!st.IsPrepared()) return false;
  const int i = st.BindInt64(0, statinfo_id);
  // SealSecret throws without a valid key, so saving one of these settings can end in an exception
  // and not only in false.
  if (IsSealedSetting(statinfo_id)) {
    st.BindBlob(i, SealSecret(sivalue, SettingSecretContext(statinfo_id), db.secretKey()));
  } else {
    st.BindBlob(i, sivalue);
  }
  return st.Step() != -1;
}

int CStatInfoList::Find(int id) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].statinfo_id == id) return static_cast<int>(i);
  }
  return -1;
}

// Replaces the text of an id already present, so setting an id again does not add a second entry.
void CStatInfoList::Set(int id, std::string value) {
  if (int i = Find(id); i >= 0) {
    items_[static_cast<std::size_t>(i)].sivalue = std::move(value);
  } else {
    items_.push_back({id, std::move(value)});
  }
}

const CStatInfoItem& CStatInfoList::at(std::size_t index) const {
  if (index >= items_.size()) throw std::out_of_range("invalid vector subscript");
  return items_[index];
}

// Adds to what the list already holds, and Find returns the first match, so call clear() first for
// a fresh load. Rows read before an error stay in the list.
bool CStatInfoList::LoadWhere(CStatsData& db, std::string_view condition) {
  QStatement st(&db, SelectSql(condition));
  if (!st.IsPrepared()) return false;
  for (;;) {
    const int r = st.Step();
    if (r < 0) return false;
    if (r == 0) return true;
    items_.push_back(ReadRow(db, st));
  }
}

const std::vector<SettingDefault>& MainSettingDefaults() {
  static const std::vector<SettingDefault> defaults = {
      {101, "240"}, {102, "6"},  {103, "1"}, {104, "85"}, {128, ""},  {106, "0"},
      {108, "-8"},  {109, "1"},  {110, ""},  {113, "0"},  {114, "1"}, {115, "0"},
      {121, "25"},  {131, "1"},  {140, "21"}, {149, "1"}, {161, "1"}, {163, "0"}};
  return defaults;
}

// Defaults go in only for ids that are absent, so a stored empty text is kept. If the read fails,
// the missing ids still get their defaults.
void LoadSettings(CStatInfoList& list, CStatsData& db) {
  list.clear();
  list.LoadWhere(db);
  for (const SettingDefault& d : MainSettingDefaults()) {
    if (list.Find(d.id) < 0) list.Set(d.id, std::string(d.text));
  }
}

// def is used only when the id is absent; a stored text that is not a number goes through
// ParseIntPrefix and does not fall back to def.
int GetSettingInt(const CStatInfoList& list, int id, int def) {
  const int i = list.Find(id);
  return i < 0 ? def : ParseIntPrefix(list.at(static_cast<std::size_t>(i)).sivalue);
}

std::string GetSettingText(const CStatInfoList& list, int id, std::string_view def) {
  const int i = list.Find(id);
  return i < 0 ? std::string(def) : list.at(static_cast<std::size_t>(i)).sivalue;
}

void SetSettingText(CStatInfoList& list, int id, std::string_view text) {
  list.Set(id, std::string(text));
}

void SetSettingInt64(CStatInfoList& list, int id, std::int64_t value) {
  list.Set(id, FormatInt64(value));
}

// Each cut takes the first token off text until none is left: "3;7;12" gives 3, 7 and 12.
std::vector<int> GetSetting138List(const CStatInfoList& list) {
  std::vector<int> ids;
  std::string text = GetSettingText(list, 138);
  while (!text.empty()) ids.push_back(ParseIntPrefix(CutToken(text, ';')));
  return ids;
}

std::map<std::int64_t, std::string> ParseSetting158(std::string_view text) {
  // Keep the lines whose id is a decimal number, then parse them as usual.
  std::string kept;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    // A last line without "\r\n" is still handled, and leaves text empty so that the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    const std::string_view id = line.substr(0, line.find('\t'));
    std::size_t used = 0;
    ParseInt64Prefix(id, &used);
    // The number must take up the whole id: in "7x" only one of two characters is used, so that
    // line is dropped, while "7" is kept.
    if (used > 0 && used == id.size()) kept.append(line).append("\r\n");
  }
  return ParseIdTextList(kept);
}

// The condition cannot be empty, since the SQL would then end at WHERE.
bool DeleteStatInfoWhere(CStatsData& db, std::string_view condition) {
  return db.Execute("DELETE FROM [statinfo] WHERE " + std::string(condition));
}

// Rows that match the condition but are not in the list are gone afterwards. Pass false for
// ownTransaction when a transaction is already open; a failure then leaves the rollback to the
// caller.
bool SaveStatInfoList(const CStatInfoList& list, CStatsData& db, std::string_view condition,
                      bool ownTransaction) {
  if (ownTransaction && !db.Execute("BEGIN IMMEDIATE")) return false;
  bool ok = DeleteStatInfoWhere(db, condition);
  for (std::size_t i = 0; ok && i < list.size(); ++i) ok = list.at(i).Insert(db);
  if (!ownTransaction) return ok;
  if (ok && db.Execute("COMMIT")) return true;
  // Also reached when COMMIT fails, since the transaction may still be open then.
  db.RollbackIfActive();
  return false;
}
