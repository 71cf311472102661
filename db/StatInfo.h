#pragma once
// The numbered settings: [statinfo] rows of an int id and a UTF-8 text (stored as a
// BLOB). The main program loads them into one list, changes them in memory and saves
// the list whole. Settings 123, 136 and 142 are sealed secrets (db/Secrets.h): sealed
// by CStatInfoItem::Insert, opened by the row readers, plain text in every list.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CStatsData;

struct CStatInfoItem {
  int statinfo_id = 0;
  std::string sivalue;  // UTF-8 bytes

  // The first row of "SELECT ... FROM [statinfo]" + " WHERE " + condition (none when
  // empty); true when a row was found.
  bool LoadWhere(CStatsData& db, std::string_view condition = {});
  // "INSERT INTO", or with replace "REPLACE INTO", [statinfo](id, value); true when the
  // step did not fail.
  bool Insert(CStatsData& db, bool replace = false) const;
};

class CStatInfoList {
 public:
  // Index of the first item with the id, -1 when absent.
  int Find(int id) const;
  // Replaces the value of the id's item or appends one. Takes any bytes (setting 128).
  void Set(int id, std::string value);
  // Bounds-checked: std::out_of_range("invalid vector subscript").
  const CStatInfoItem& at(std::size_t index) const;
  std::size_t size() const { return items_.size(); }
  const std::vector<CStatInfoItem>& items() const { return items_; }
  void clear() { items_.clear(); }

  // Appends the rows matching the condition (all rows when empty); true when stepping
  // ended without error (the rows read so far stay on failure).
  bool LoadWhere(CStatsData& db, std::string_view condition = {});

 private:
  std::vector<CStatInfoItem> items_;
};

struct SettingDefault {
  int id;
  std::string_view text;
};
// The main program's 18 defaults in table order (161 is "1" here).
const std::vector<SettingDefault>& MainSettingDefaults();

// Empties the list, loads every row, then appends each missing default in table order.
void LoadSettings(CStatInfoList& list, CStatsData& db);

// The stored text as a decimal prefix (" -5" -> -5, "12abc" -> 12, "abc" -> 0); def
// when the id is absent.
int GetSettingInt(const CStatInfoList& list, int id, int def);
std::string GetSettingText(const CStatInfoList& list, int id, std::string_view def = {});
void SetSettingText(CStatInfoList& list, int id, std::string_view text);
void SetSettingInt64(CStatInfoList& list, int id, std::int64_t value);

// Setting 138: ";"-separated ids, each read like GetSettingInt; "" is an empty list.
std::vector<int> GetSetting138List(const CStatInfoList& list);
// Setting 158: CRLF lines "id<TAB>text" -> map (ParseIdTextList), where a line whose id
// is not a decimal number is skipped. Written back with FormatIdTextList.
std::map<std::int64_t, std::string> ParseSetting158(std::string_view text);

bool DeleteStatInfoWhere(CStatsData& db, std::string_view condition);
// Deletes the rows matching the condition and inserts the list, stopping at the first
// failure. With ownTransaction inside BEGIN IMMEDIATE ... COMMIT (ROLLBACK and false on
// failure: the stored rows stay as they were); otherwise in the caller's transaction.
bool SaveStatInfoList(const CStatInfoList& list, CStatsData& db, std::string_view condition,
                      bool ownTransaction);
