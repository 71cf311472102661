/*
 * Stores, reads and deletes named values of account items, and reads the named values of programs.
 * On the way in, SetAccParam has SetValue turn the text into its stored form and lets
 * SaveAccountParams replace the old row by a delete and an insert. On the way out, GetAccParam
 * fetches the bytes through the prepared statement kept in param_, and ReadAccParamValue undoes
 * the same steps in reverse. Both ways need the same name and key, because the name decides
 * whether a value is sealed.
 */
#include "db/AccParams.h"

#include "db/Constants.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/Secrets.h"
#include "db/SqlText.h"
#include "db/StatsData.h"

namespace {

constexpr std::string_view kInsertSql =
    "INSERT INTO [accparam]([accitem_id],[apname],[apvalue]) VALUES (?,?,?)";
constexpr std::string_view kParamSql =
    "SELECT apvalue FROM accparam WHERE accitem_id=? AND apname=?";

}  // namespace

// XOR with the same byte twice gives the first value back. The key byte depends on the index from
// the start of the value, so a slice from the middle cannot be unscrambled by itself.
std::string ScrambleAccParam(std::string_view bytes) {
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Unsigned arithmetic wraps instead of overflowing, and the mask keeps the low eight bits, so
    // the pattern repeats: i = 256 gives the same x as i = 0.
    const unsigned x = (zbconst::kAccParamXorA * static_cast<unsigned>(i) + zbconst::kAccParamXorB) & 0xFF;
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ x);
  }
  return out;
}

// Set apname before this call: it selects the branch and feeds the sealing context. A later change
// of apname would leave apvalue in the form of the old name.
void CAccParamItem::SetValue(std::string_view text, const SecretKey& key) {
  apvalue = IsSealedAccParam(apname)
                ? ScrambleAccParam(SealSecret(text, AccParamSecretContext(apname), key))
                : ScrambleAccParam(text);
}

int CAccParamItem::Bind(QStatement& st) const {
  return st.BindBlob(st.BindText(st.BindId(0, accitem_id), apname), apvalue);
}

bool CAccParamItem::Insert(QDatabase& db) const {
  QStatement st(&db, kInsertSql);
  if (!st.IsPrepared()) return false;
  Bind(st);
  return st.Step() != -1;
}

bool ReadAccParamValue(std::string_view name, std::string_view stored, const SecretKey& key,
                       std::string& text) {
  text = ScrambleAccParam(stored);
  if (!IsSealedAccParam(name)) return true;
  // The sealed bytes move to a buffer of their own because OpenSecret writes its result into text
  // while it reads them.
  const std::string sealed = std::move(text);
  return OpenSecret(sealed, AccParamSecretContext(name), key, text);
}

bool DeleteAccParams(QDatabase& db, std::string_view condition) {
  return db.Execute("DELETE FROM [accparam] WHERE " + std::string(condition));
}

bool SaveAccountParams(QDatabase& db, const std::vector<CAccParamItem>& rows,
                       std::string_view condition, bool ownTransaction) {
  if (ownTransaction && !db.Execute("BEGIN IMMEDIATE")) return false;
  bool ok = DeleteAccParams(db, condition);
  for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = rows[i].Insert(db);
  // Here a failed insert comes back as false with the delete already done, so the caller that
  // opened the transaction has to roll it back.
  if (!ownTransaction) return ok;
  // A failed COMMIT also falls through to the rollback, so true means that the new rows are
  // stored.
  if (ok && db.Execute("COMMIT")) return true;
  db.RollbackIfActive();
  return false;
}

bool LoadAccParamRows(QDatabase& db, std::vector<CAccParamItem>& rows,
                      std::string_view condition) {
  std::string sql =
      "SELECT [accparam].[accitem_id],[accparam].[apname],[accparam].[apvalue] FROM [accparam]";
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  QStatement st(&db, sql);
  if (!st.IsPrepared()) return false;
  for (;;) {
    const int r = st.Step();
    if (r < 0) return false;
    if (r == 0) return true;
    CAccParamItem item;
    int c = st.GetInt64(0, item.accitem_id);
    c = st.GetText(c, item.apname);
    st.GetBlob(c, item.apvalue);
    rows.push_back(std::move(item));
  }
}

bool SetAccParam(CStatsData& db, std::string_view name, std::string_view value,
                 bool ownTransaction, std::int64_t accitemId) {
  CAccParamItem item;
  item.accitem_id = accitemId;
  item.apname.assign(name);
  item.SetValue(value, db.secretKey());
  const std::string condition =
      MakeIdCondition("accitem_id", accitemId) + " AND apname=" + SqlQuote(name);
  return SaveAccountParams(db, {item}, condition, ownTransaction);
}

bool SetAccParamInt64(CStatsData& db, std::string_view name, std::int64_t value,
                      std::int64_t accitemId) {
  return SetAccParam(db, name, FormatInt64(value), false, accitemId);
}

// An empty result stands for a missing row, an empty value, a failed statement or a sealed value
// that does not open; only the last is logged here.
std::string CStatsData::GetAccParam(std::string_view name, std::int64_t accitemId) {
  if (!param_.IsPrepared()) param_.Prepare(this, kParamSql);
  if (!param_.IsPrepared()) return {};
  param_.BindText(param_.BindId(0, accitemId), name);
  std::string stored;
  if (param_.Step() != 1) return {};
  param_.GetBlob(0, stored);
  param_.Reset();
  std::string text;
  if (!ReadAccParamValue(name, stored, secretKey_, text)) {
    ui().Log("Cannot open the stored value of parameter \"" + std::string(name) + "\" of item " +
             FormatInt64(accitemId));
  }
  return text;
}

std::int64_t CStatsData::GetAccParamInt64(std::string_view name, std::int64_t def,
                                          std::int64_t accitemId) {
  const std::string text = GetAccParam(name, accitemId);
  // A stored "0" is not empty and comes back as 0, not as def.
  return text.empty() ? def : ParseInt64Prefix(text);
}

std::int64_t CStatsData::GetTotalPercent(std::int64_t accitemId) {
  const std::int64_t pct = GetAccParamInt64("##totalpct", 0, accitemId);
  return pct == 0 ? 10000 : pct;
}

std::string CStatsData::GetSysParam(std::int64_t systemId, std::string_view name,
                                    std::string_view def) {
  return QueryText("SELECT spvalue FROM sysparam WHERE " + MakeIdCondition("system_id", systemId) +
                       " AND spname=" + SqlQuote(name),
                   def);
}

bool LoadSysParamWhere(QDatabase& db, CSysParamItem& item, std::string_view condition) {
  QStatement st(&db,
                "SELECT [sysparam].[system_id],[sysparam].[spname],[sysparam].[spvalue],"
                "[sysparam].[sptype],[sysparam].[splabel] FROM [sysparam] WHERE " +
                    std::string(condition));
  if (!st.IsPrepared() || st.Step() != 1) return false;
  int c = st.GetInt64(0, item.system_id);
  c = st.GetText(c, item.spname);
  c = st.GetText(c, item.spvalue);
  c = st.GetInt(c, item.sptype);
  st.GetText(c, item.splabel);
  st.Reset();
  return true;
}

std::string MakeSpNameCondition(std::string_view name) {
  return " (spname=" + SqlQuote(name) + ")";
}

bool HasApiKeyParam(QDatabase& db, std::int64_t systemId) {
  CSysParamItem item;
  return LoadSysParamWhere(db, item,
                           MakeIdCondition("system_id", systemId) + " AND " +
                               MakeSpNameCondition("apikey"));
}

// With the label "Site|x", find returns 4 and the text is "Site"; with "|x" it returns 0 and the
// text is empty, which gives false. A label without "|" is taken whole, since substr accepts npos
// as its length.
bool AsksForSiteAddress(QDatabase& db, std::int64_t systemId) {
  CSysParamItem item;
  if (!LoadSysParamWhere(db, item, MakeIdCondition("system_id", systemId) + " AND " + MakeSpNameCondition("site")))
    return false;
  // The label's part before "|" is the field's text; without one there is no field.
  return item.sptype == 1 && !item.splabel.substr(0, item.splabel.find('|')).empty();
}
