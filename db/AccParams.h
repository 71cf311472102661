#pragma once
// Account parameters ([accparam] of stats.db: named values of an account item) and
// program parameters ([sysparam] of zembo.edf, read only). The readers are members of
// CStatsData (GetAccParam, GetAccParamInt64, GetTotalPercent, GetSysParam).
//
// Stored form of apvalue: the UTF-8 value XORed byte by byte with
// (zbconst::kAccParamXorA * i + zbconst::kAccParamXorB) & 0xFF; the secret names of
// db/Secrets.h are sealed before the scramble. Empty values stay empty. Names reach
// SQL only bound or through SqlQuote.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CStatsData;
class QDatabase;
class QStatement;
class SecretKey;

// XORs the bytes with the position rule; the same call scrambles and unscrambles.
std::string ScrambleAccParam(std::string_view bytes);

struct CAccParamItem {
  std::int64_t accitem_id = 0;
  std::string apname;
  std::string apvalue;  // stored form

  // Stores text in the stored form (sealed first when apname is a secret's).
  void SetValue(std::string_view text, const SecretKey& key);
  // accitem_id (0 as NULL), apname as text, apvalue as a BLOB; returns 3.
  int Bind(QStatement& st) const;
  // "INSERT INTO [accparam]([accitem_id],[apname],[apvalue]) VALUES (?,?,?)".
  bool Insert(QDatabase& db) const;
};

// The stored bytes of a row -> its text: unscrambled, and opened when the name is a
// secret's. False (text "") when a sealed value does not open.
bool ReadAccParamValue(std::string_view name, std::string_view stored, const SecretKey& key,
                       std::string& text);

bool DeleteAccParams(QDatabase& db, std::string_view condition);
// Deletes the rows matching the condition and inserts the given rows, stopping at the
// first failure; with ownTransaction inside BEGIN IMMEDIATE ... COMMIT (ROLLBACK and
// false on failure, the old values stay).
bool SaveAccountParams(QDatabase& db, const std::vector<CAccParamItem>& rows,
                       std::string_view condition, bool ownTransaction);
// Appends the rows matching the condition (all when empty), values still in stored form.
bool LoadAccParamRows(QDatabase& db, std::vector<CAccParamItem>& rows,
                      std::string_view condition = {});

// Stores one parameter of an item on db, replacing any previous value.
bool SetAccParam(CStatsData& db, std::string_view name, std::string_view value,
                 bool ownTransaction, std::int64_t accitemId);
// The decimal text of value, never in a transaction of its own.
bool SetAccParamInt64(CStatsData& db, std::string_view name, std::int64_t value,
                      std::int64_t accitemId);

struct CSysParamItem {
  std::int64_t system_id = 0;
  std::string spname;
  std::string spvalue;
  int sptype = 0;
  std::string splabel;
};

// The first [sysparam] row matching the condition; true when found.
bool LoadSysParamWhere(QDatabase& db, CSysParamItem& item, std::string_view condition);
// " (spname='<name>')".
std::string MakeSpNameCondition(std::string_view name);
// True when the program has a parameter named "apikey".
bool HasApiKeyParam(QDatabase& db, std::int64_t systemId);
// True when the program asks its accounts for a site address: it declares the account
// parameter "site" (type 1) with a label, which the account's properties show. A
// program that reaches its site at its own address declares none.
bool AsksForSiteAddress(QDatabase& db, std::int64_t systemId);
