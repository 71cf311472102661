/*
 * Builds the settings items and applies edits to them. The Add* creators assemble an item, bring
 * its value into a permitted state and put it at the end of one list; they never report a change,
 * so filling a model leaves it unedited. The Set* calls look an item up by name, refuse a wrong
 * kind, normalise the value, compare it with the stored one and store it. Only a real difference
 * reaches Changed, which marks the model as edited and tells the listener. Two free functions at
 * the end turn scaled integers into text and back.
 */
#include "settings/PropertyModel.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "db/Numbers.h"
#include "db/ResString.h"
#include "settings/SettingIds.h"

// The returned index is the position in categories_, and items carry it as their category.
// Categories are only appended here, so an index stays valid.
int PropertyModel::AddCategory(std::string label) {
  categories_.push_back({std::move(label), true});
  return static_cast<int>(categories_.size()) - 1;
}

// The reference points into a vector: use it before the next item is added, since growth may move
// the items and leave it dangling.
PropItem& PropertyModel::Append(PropItem item) {
  items_.push_back(std::move(item));
  return items_.back();
}

namespace {

PropItem Base(std::string name, PropKind kind, int cat, std::string label, std::string help = {}) {
  PropItem item;
  item.name = std::move(name);
  item.kind = kind;
  item.category = cat;
  item.label = std::move(label);
  item.help = std::move(help);
  return item;
}

// The maximum is applied first, so the minimum wins if the limits contradict each other: with max
// 10 and min 20, 15 becomes 10 and then 20.
std::int64_t Clamp(const PropItem& item, std::int64_t value) {
  // Day 0 means no date and must skip the limits, or a minimum would turn an empty date into a
  // real one.
  if (item.kind == PropKind::Date && value == 0) return 0;
  if (item.max && value > *item.max) value = *item.max;
  if (item.min && value < *item.min) value = *item.min;
  return value;
}

// The kinds whose value lives in PropItem::number. Choice is left out because it stores an index:
// SetNumber must refuse it, and GetCellInt64 handles it separately.
bool IsNumeric(PropKind kind) {
  switch (kind) {
    case PropKind::Check:
    case PropKind::Number:
    case PropKind::Currency:
    case PropKind::Date:
    case PropKind::Time: return true;
    default: return false;
  }
}

}  // namespace

PropItem& PropertyModel::AddCheck(std::string name, int cat, std::string label, bool checked,
                                  std::string help) {
  PropItem item = Base(std::move(name), PropKind::Check, cat, std::move(label), std::move(help));
  item.number = checked ? 1 : 0;
  return Append(std::move(item));
}

PropItem& PropertyModel::AddNotifyingCheck(std::string name, int cat, std::string label, bool checked,
                                           int notifyId) {
  PropItem& item = AddCheck(std::move(name), cat, std::move(label), checked);
  // Set after the item exists, so the initial state is not reported; only later edits through
  // SetNumber are.
  item.notifies = true;
  item.notifyId = notifyId;
  return item;
}

PropItem& PropertyModel::AddChoice(std::string name, int cat, std::string label,
                                   std::vector<PropChoice> choices, std::int64_t value,
                                   std::string help) {
  PropItem item = Base(std::move(name), PropKind::Choice, cat, std::move(label), std::move(help));
  item.choices = std::move(choices);
  // Needs item.choices filled first, because the search runs over the item's own list. A value
  // that is not listed selects the first entry without counting as an edit.
  SelectByValue(item, value);
  return Append(std::move(item));
}

PropItem& PropertyModel::AddNotifyingChoice(std::string name, int cat, std::string label,
                                            std::vector<PropChoice> choices, std::int64_t value,
                                            int notifyId) {
  PropItem& item = AddChoice(std::move(name), cat, std::move(label), std::move(choices), value);
  item.notifies = true;
  item.notifyId = notifyId;
  return item;
}

PropItem& PropertyModel::AddMultiChoice(std::string name, int cat, std::string label,
                                        std::vector<PropChoice> choices,
                                        const std::vector<std::int64_t>& checkedValues) {
  PropItem item = Base(std::move(name), PropKind::MultiChoice, cat, std::move(label));
  item.choices = std::move(choices);
  // Pushes one flag per entry, which keeps checked parallel to choices. Listed values without an
  // entry are dropped, and entries sharing a listed value are all checked.
  for (const PropChoice& c : item.choices)
    item.checked.push_back(std::find(checkedValues.begin(), checkedValues.end(), c.value) !=
                           checkedValues.end());
  return Append(std::move(item));
}

PropItem& PropertyModel::AddText(std::string name, int cat, std::string label, std::string text,
                                 std::string help) {
  PropItem item = Base(std::move(name), PropKind::Text, cat, std::move(label), std::move(help));
  item.text = std::move(text);
  return Append(std::move(item));
}

PropItem& PropertyModel::AddPassword(std::string name, int cat, std::string label, bool stored) {
  PropItem item = Base(std::move(name), PropKind::Password, cat, std::move(label));
  // Only the existence of a stored password is recorded; text stays empty until SetText receives a
  // typed one.
  item.secretStored = stored;
  return Append(std::move(item));
}

PropItem& PropertyModel::AddNumber(std::string name, int cat, std::string label, std::int64_t value,
                                   std::optional<std::int64_t> min, std::optional<std::int64_t> max,
                                   int decimals, std::string help) {
  PropItem item = Base(std::move(name), PropKind::Number, cat, std::move(label), std::move(help));
  item.min = min;
  item.max = max;
  item.decimals = decimals;
  // The limits must be in place before this call. They use the same scaled unit as the value: with
  // 2 decimals, a maximum of 100.00 is passed as 10000.
  item.number = Clamp(item, value);
  return Append(std::move(item));
}

PropItem& PropertyModel::AddCurrency(std::string name, int cat, std::string label, std::int64_t amount,
                                     int currency) {
  PropItem item = Base(std::move(name), PropKind::Currency, cat, std::move(label));
  item.number = amount;
  item.currency = currency;
  return Append(std::move(item));
}

PropItem& PropertyModel::AddDate(std::string name, int cat, std::string label, int day,
                                 std::optional<std::int64_t> min, std::optional<std::int64_t> max) {
  PropItem item = Base(std::move(name), PropKind::Date, cat, std::move(label));
  item.min = min;
  item.max = max;
  item.number = Clamp(item, day);
  return Append(std::move(item));
}

PropItem& PropertyModel::AddTime(std::string name, int cat, std::string label, int seconds) {
  PropItem item = Base(std::move(name), PropKind::Time, cat, std::move(label));
  item.min = 0;
  // The last second of the day: 23 * 3600 + 59 * 60 + 59 = 86399.
  item.max = 86399;
  item.number = Clamp(item, seconds);
  return Append(std::move(item));
}

PropItem& PropertyModel::AddFont(std::string name, int cat, std::string label, std::string encoded) {
  PropItem item = Base(std::move(name), PropKind::Font, cat, std::move(label));
  item.text = std::move(encoded);
  return Append(std::move(item));
}

PropItem& PropertyModel::AddFile(std::string name, int cat, std::string label, std::string path,
                                 std::string filter) {
  PropItem item = Base(std::move(name), PropKind::File, cat, std::move(label));
  item.text = std::move(path);
  item.fileFilter = std::move(filter);
  return Append(std::move(item));
}

PropItem& PropertyModel::AddButton(std::string name, int cat, std::string label, std::string caption,
                                   int command) {
  PropItem item = Base(std::move(name), PropKind::Button, cat, std::move(label));
  // The caption shares the text field, so GetItemText returns it for a button, while SetText
  // refuses to change it.
  item.text = std::move(caption);
  item.command = command;
  return Append(std::move(item));
}

// A linear search in creation order. The pointer is subject to the same limit as Append's
// reference: adding an item may invalidate it.
PropItem* PropertyModel::FindItem(std::string_view name) {
  for (PropItem& item : items_)
    if (item.name == name) return &item;
  return nullptr;
}

const PropItem* PropertyModel::FindItem(std::string_view name) const {
  // Casting const away is harmless here because the other overload only searches and modifies
  // nothing.
  return const_cast<PropertyModel*>(this)->FindItem(name);
}

std::int64_t PropertyModel::GetCellInt64(std::string_view name, bool* isNumber) const {
  const PropItem* item = FindItem(name);
  // isNumber depends on the kind alone: a choice without a valid selection gives 0 but still
  // reports true.
  bool numeric = item && (IsNumeric(item->kind) || item->kind == PropKind::Choice);
  if (isNumber) *isNumber = numeric;
  if (!numeric) return 0;
  if (item->kind == PropKind::Choice) {
    if (item->selected < 0 || item->selected >= static_cast<int>(item->choices.size())) return 0;
    return item->choices[static_cast<std::size_t>(item->selected)].value;
  }
  return item->number;
}

std::string PropertyModel::GetItemText(std::string_view name) const {
  const PropItem* item = FindItem(name);
  if (!item) return {};
  switch (item->kind) {
    case PropKind::MultiChoice: {
      std::string out;
      for (std::size_t i = 0; i < item->choices.size(); ++i) {
        // Tests the size first, so a flag list shorter than the choices reads as unchecked. Values
        // 3, 5 and 9 with the first and last checked give "3;9".
        if (i >= item->checked.size() || !item->checked[i]) continue;
        if (!out.empty()) out += ';';
        out += FormatInt64(item->choices[i].value);
      }
      return out;
    }
    case PropKind::Choice:
      if (item->selected < 0 || item->selected >= static_cast<int>(item->choices.size())) return {};
      return item->choices[static_cast<std::size_t>(item->selected)].text;
    case PropKind::Number: return FormatScaledNumber(item->number, item->decimals);
    case PropKind::Check:
    case PropKind::Currency:
    case PropKind::Date:
    case PropKind::Time: return FormatInt64(item->number);
    // An unchanged password and one changed to an empty text both give "" here; GetNewPassword
    // tells them apart.
    case PropKind::Password: return item->secretChanged ? item->text : std::string();
    default: return item->text;
  }
}

std::optional<std::string> PropertyModel::GetNewPassword(std::string_view name) const {
  const PropItem* item = FindItem(name);
  if (!item || item->kind != PropKind::Password || !item->secretChanged) return std::nullopt;
  return item->text;
}

// The flag comes in as editable and is stored inverted. A missing name is ignored, and the call
// neither marks the model as edited nor notifies. The Set* calls do not look at readOnly, so
// locking binds the view, not the model.
void PropertyModel::SetItemReadOnly(std::string_view name, bool editable, bool hidden) {
  if (PropItem* item = FindItem(name)) {
    item->readOnly = !editable;
    item->hidden = hidden;
  }
}

// Callers store the new value first, so a listener that reads the model sees it. The listener may
// call back into the model, which is why callers do not touch the item afterwards.
void PropertyModel::Changed(const PropItem& item) {
  edited_ = true;
  if (item.notifies && onNotify) onNotify(item.notifyId);
}

bool PropertyModel::SetNumber(std::string_view name, std::int64_t value) {
  PropItem* item = FindItem(name);
  if (!item || !IsNumeric(item->kind)) return false;
  if (item->kind == PropKind::Check) value = value ? 1 : 0;
  // Clamping before the comparison keeps a limited value quiet: at a maximum of 100, an edit to
  // 150 becomes 100 again, returns true and notifies nobody.
  value = Clamp(*item, value);
  const bool changed = item->number != value;
  item->number = value;
  if (changed) Changed(*item);
  return true;
}

bool PropertyModel::SetSelected(std::string_view name, int index) {
  PropItem* item = FindItem(name);
  // An index of -1 is refused, so an edit cannot clear a selection.
  if (!item || item->kind != PropKind::Choice || index < 0 ||
      index >= static_cast<int>(item->choices.size()))
    return false;
  const bool changed = item->selected != index;
  item->selected = index;
  if (changed) Changed(*item);
  return true;
}

bool PropertyModel::SetChecks(std::string_view name, std::vector<bool> checked) {
  PropItem* item = FindItem(name);
  if (!item || item->kind != PropKind::MultiChoice) return false;
  // Brings the flags to one per entry before comparing: missing ones become unchecked and surplus
  // ones are cut off.
  checked.resize(item->choices.size(), false);
  const bool changed = item->checked != checked;
  item->checked = std::move(checked);
  if (changed) Changed(*item);
  return true;
}

bool PropertyModel::SetText(std::string_view name, std::string text) {
  PropItem* item = FindItem(name);
  if (!item) return false;
  switch (item->kind) {
    case PropKind::Text:
    case PropKind::File:
    case PropKind::Font: break;
    // Set before the texts are compared, so an empty typed text also counts as a new password for
    // GetNewPassword.
    case PropKind::Password: item->secretChanged = true; break;
    default: return false;
  }
  const bool changed = item->text != text;
  item->text = std::move(text);
  if (changed) Changed(*item);
  return true;
}

int SelectByValue(PropItem& choice, std::int64_t value) {
  // The fallback is chosen before the search, so a value without a match keeps it. The break makes
  // the first of several equal values win.
  choice.selected = choice.choices.empty() ? -1 : 0;
  for (std::size_t i = 0; i < choice.choices.size(); ++i) {
    if (choice.choices[i].value == value) {
      choice.selected = static_cast<int>(i);
      break;
    }
  }
  return choice.selected;
}

std::vector<PropChoice> IntervalChoices(bool withDefault) {
  std::vector<PropChoice> out;
  if (withDefault) out.push_back({LoadResString(str::kDefault), 0});
  const int minutes[] = {30, 60, 120, 240, 480, 1440};
  // Pairs each length with consecutive string ids: i = 3 loads kInterval30Min + 3, the text for 4
  // hours, with 240 minutes. Array and string table must keep the same order.
  for (int i = 0; i < 6; ++i) out.push_back({LoadResString(str::kInterval30Min + i), minutes[i]});
  return out;
}

void FillIntervalChoice(PropItem& choice, bool withDefault, std::int64_t value) {
  choice.choices = IntervalChoices(withDefault);
  SelectByValue(choice, value);
}

std::string FormatScaledNumber(std::int64_t value, int decimals) {
  if (decimals <= 0) return FormatInt64(value);
  // Negating in unsigned arithmetic also works for the smallest int64, whose positive counterpart
  // does not fit the signed type.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string fraction = std::to_string(magnitude % scale);
  // Restores the leading zeros the remainder lost: 5 with 2 decimals gives "5", then "05", and so
  // "0.05". The sign is taken from value, because a whole part of 0 would lose it for -5.
  fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
  return (value < 0 ? "-" : "") + std::to_string(magnitude / scale) + "." + fraction;
}

std::optional<std::int64_t> ParseScaledNumber(std::string_view text, int decimals) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  // Surplus fraction digits are refused rather than rounded, so "1.234" fails with 2 decimals.
  if (static_cast<int>(fraction.size()) > std::max(decimals, 0)) return std::nullopt;
  if (dot != std::string_view::npos && decimals <= 0) return std::nullopt;
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Also catches a second sign: from_chars would accept the "-5" left over from "--5".
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  std::int64_t w = 0;
  if (!whole.empty()) {
    auto [p, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), w);
    if (ec != std::errc() || p != whole.data() + whole.size()) return std::nullopt;
  }
  std::int64_t scale = 1;
  // decimals must not exceed 18, as 10^19 no longer fits an int64.
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::int64_t f = 0;
  // Pads a short fraction with zeros: "95.5" with 2 decimals gives f = 5, then 50, and in the end
  // 95 * 100 + 50 = 9550.
  for (int i = 0; i < decimals; ++i) f = f * 10 + (i < static_cast<int>(fraction.size()) ? fraction[i] - '0' : 0);
  // Tests for overflow by division, before the multiplication could overflow. The magnitude
  // therefore stays within the int64 maximum, and negating it below is always possible.
  if (w > (std::numeric_limits<std::int64_t>::max() - f) / scale) return std::nullopt;
  const std::int64_t v = w * scale + f;
  return negative ? -v : v;
}
