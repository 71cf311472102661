/*
 * Turns the counts and flags of a database file into English phrases. Both public functions word
 * their numbers through Counted and then place them in sentences from the string resources, so
 * grammar lives here and the sentence frames live there.
 */
#include "app/CopyWords.h"

#include <utility>
#include <vector>

#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"

namespace {

constexpr int kTextNoFigures = 61350;
constexpr int kTextFigures = 61351;
constexpr int kTextOnlyPayouts = 61352;
constexpr int kTextOtherKey = 61353;
constexpr int kTextNotRead = 61354;
constexpr int kTextDayRange = 61355;
constexpr int kTextOneDay = 61356;
constexpr int kTextDamagedWords = 61441;

// "1 account", "2 accounts", "no accounts".
std::string Counted(std::int64_t n, const std::string& one, const std::string& many) {
  // Zero takes the plural, as in "no payouts"; only exactly 1 takes the singular.
  if (n == 0) return "no " + many;
  return FormatInt64(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string CopyContentsWords(const CopyContents& contents) {
  // The order of the tests sets the priority: otherKey wins over damaged, and damaged over a file
  // that was not read. The counts are worded only after all three have been ruled out.
  if (contents.otherKey) return LoadResString(kTextOtherKey);
  if (contents.damaged) return FormatResString(kTextDamagedWords, {contents.problem});
  if (!contents.read) return FormatResString(kTextNotRead, {contents.problem});
  const std::string accounts = Counted(contents.accounts, "account", "accounts");
  const std::string payouts = Counted(contents.payouts, "payout", "payouts");
  // newestDay is used only when there are statistics rows. The payouts may still be zero in this
  // sentence and then read "no payouts".
  if (contents.rows > 0)
    return FormatResString(kTextFigures, {accounts, Counted(contents.rows, "statistics row", "statistics rows"),
                                          FormatShortDate(contents.newestDay), payouts});
  if (contents.payouts > 0) return FormatResString(kTextOnlyPayouts, {accounts, payouts});
  return FormatResString(kTextNoFigures, {accounts});
}

std::string HeldItemsWords(const HeldItems& held) {
  // Indexed like held.count. A new kind needs its pair at the same position, because a missing one
  // would leave null pointers, from which no std::string may be built.
  static const std::pair<const char*, const char*> kNames[kHeldKinds] = {
      {"account", "accounts"},          {"sub-program", "sub-programs"}, {"account setting", "account settings"},
      {"group entry", "group entries"}, {"note", "notes"},               {"statistics row", "statistics rows"},
      {"payout", "payouts"}};
  std::vector<std::string> parts;
  for (int k = 0; k < kHeldKinds; ++k)
    if (held.count[static_cast<std::size_t>(k)] > 0)
      parts.push_back(Counted(held.count[static_cast<std::size_t>(k)], kNames[k].first, kNames[k].second));
  std::string what;
  // Three parts join as "a, b and c", two as "a and b"; a single part stands alone.
  for (std::size_t i = 0; i < parts.size(); ++i)
    what += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  // Both days 0 means there is no date to name, so the bare list is returned.
  if (held.firstDay == 0 && held.lastDay == 0) return what;
  if (held.firstDay == held.lastDay) return FormatResString(kTextOneDay, {what, FormatShortDate(held.firstDay)});
  return FormatResString(kTextDayRange, {what, FormatShortDate(held.firstDay), FormatShortDate(held.lastDay)});
}
