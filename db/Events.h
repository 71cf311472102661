#pragma once
// Time-line notes ([event] of stats.db): a titled, coloured band over days of an
// account item. dateTo is exclusive: the day after the note's last day. The type column
// is neither read nor written here (new rows store NULL). Every function takes the
// connection it runs on; conditions are SQL made from fixed text and integers
// (MakeAccItemIdInList, MakeIdCondition).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QDatabase;
class QStatement;

// "[event].[event_id],[event].[accitem_id],[event].[dateFrom],[event].[dateTo],
// [event].[color],[event].[title],[event].[desc]"; an empty prefix gives bare names.
std::string MakeEventColumnList(std::string_view prefix = "[event]");

struct CEventItem {
  std::int64_t event_id = 0;  // 0 = not stored
  std::int64_t accitem_id = 0;
  int type = 0;               // not in the column list
  int dateFrom = 0;           // first day (day number)
  int dateTo = 0;             // the day after the last day
  // COLORREF layout 0x00BBGGRR, stored as the unsigned 32-bit value; whoever draws
  // it converts explicitly.
  std::uint32_t color = 0;
  std::string title;
  std::string desc;

  int Read(const QStatement& st, int col = 0);  // the 7 columns; returns col + 7
  int Bind(QStatement& st) const;               // ids 0 as NULL; returns 7

  friend bool operator==(const CEventItem&, const CEventItem&) = default;
};

// "SELECT <event columns> FROM [event]" [+ " WHERE " + condition] (the condition may
// end in an ORDER BY).
bool LoadEventRows(QDatabase& db, std::vector<CEventItem>& rows, std::string_view condition = {});
// Inserts the note; a note with event_id 0 takes the new row id.
bool InsertEventRow(QDatabase& db, CEventItem& item);
// Writes the 7 columns; false for event_id 0, on failure and when no row has the id.
bool UpdateEventRow(QDatabase& db, const CEventItem& item);
bool DeleteEventRow(QDatabase& db, std::int64_t eventId);
