#pragma once
// The property grid's content without a window: categories and named items with
// their values, limits and states. The options and account-properties dialogs create,
// find, read and lock items only by name; the wx grid (settings/PropertyGridView.h)
// shows the model and feeds the user's edits back through the Set* calls.
//
// Items keep creation order; a lookup takes the first item of a name. Numbers are
// int64: a check box 0/1, money in 1/10000, a date as a day number (0 = no date), a
// time of day in seconds, a number with decimals scaled by 10^decimals. A password
// item never holds the stored secret: it knows only whether one exists and, once the
// user typed, the new text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class PropKind { Check, Choice, MultiChoice, Text, Password, Number, Currency, Date, Time, Font, File, Button };

struct PropChoice {
  std::string text;
  std::int64_t value = 0;
};

// The money cell of a setting that shows no currency symbol.
inline constexpr int kNoCurrencySymbol = -100;
// The largest value of a program's whole-number parameter (a delay in milliseconds).
inline constexpr std::int64_t kWholeNumberParamMax = 2147483647;

struct PropItem {
  std::string name;
  PropKind kind = PropKind::Text;
  int category = 0;
  std::string label;
  std::string help;  // the tip bar's text
  bool readOnly = false;
  bool wholeNumber = false;  // Text: takes a whole number of 0 to kWholeNumberParamMax, or nothing
  bool hidden = false;
  // A notifying item reports every change of its value with this id.
  bool notifies = false;
  int notifyId = 0;

  std::int64_t number = 0;
  std::string text;  // Text, File, Font (encoded bytes), Button (its caption), Password (typed)
  std::vector<PropChoice> choices;
  int selected = -1;           // Choice: index into choices
  std::vector<bool> checked;   // MultiChoice: one flag per choice
  std::optional<std::int64_t> min, max;  // Number and Date
  int decimals = 0;            // Number
  int currency = kNoCurrencySymbol;  // Currency: the symbol's currency index
  bool multiline = false;      // Text
  std::string fileFilter;      // File: "Description|pattern"
  int command = 0;             // Button
  bool secretStored = false;   // Password: a value is stored
  bool secretChanged = false;  // Password: the user typed a new text
};

class PropertyModel {
 public:
  struct Category {
    std::string label;
    bool expanded = true;
  };

  int AddCategory(std::string label);
  const std::vector<Category>& categories() const { return categories_; }
  Category& category(int index) { return categories_.at(static_cast<std::size_t>(index)); }
  const std::vector<PropItem>& items() const { return items_; }

  // ---- item creators: each appends the item and returns it ----
  PropItem& AddCheck(std::string name, int cat, std::string label, bool checked, std::string help = {});
  // A check box that reports its changes with notifyId.
  PropItem& AddNotifyingCheck(std::string name, int cat, std::string label, bool checked, int notifyId);
  // Selects the first entry of that value, else the first entry.
  PropItem& AddChoice(std::string name, int cat, std::string label, std::vector<PropChoice> choices,
                      std::int64_t value, std::string help = {});
  PropItem& AddNotifyingChoice(std::string name, int cat, std::string label,
                               std::vector<PropChoice> choices, std::int64_t value, int notifyId);
  // Checks every entry whose value is listed.
  PropItem& AddMultiChoice(std::string name, int cat, std::string label, std::vector<PropChoice> choices,
                           const std::vector<std::int64_t>& checkedValues);
  PropItem& AddText(std::string name, int cat, std::string label, std::string text, std::string help = {});
  PropItem& AddPassword(std::string name, int cat, std::string label, bool stored);
  // The value is clamped to the limits at once.
  PropItem& AddNumber(std::string name, int cat, std::string label, std::int64_t value,
                      std::optional<std::int64_t> min = {}, std::optional<std::int64_t> max = {},
                      int decimals = 0, std::string help = {});
  PropItem& AddCurrency(std::string name, int cat, std::string label, std::int64_t amount, int currency);
  PropItem& AddDate(std::string name, int cat, std::string label, int day,
                    std::optional<std::int64_t> min = {}, std::optional<std::int64_t> max = {});
  PropItem& AddTime(std::string name, int cat, std::string label, int seconds);
  PropItem& AddFont(std::string name, int cat, std::string label, std::string encoded);
  PropItem& AddFile(std::string name, int cat, std::string label, std::string path, std::string filter);
  PropItem& AddButton(std::string name, int cat, std::string label, std::string caption, int command);

  // ---- lookups and readers ----
  PropItem* FindItem(std::string_view name);
  const PropItem* FindItem(std::string_view name) const;
  // A date, money, number, time or check box gives its number; a choice the value of
  // its selected entry (0 without one). Any other item, and a missing one, gives 0 and
  // clears isNumber.
  std::int64_t GetCellInt64(std::string_view name, bool* isNumber = nullptr) const;
  // A multiple choice: the values of its checked entries in list order joined by ";";
  // a choice: the selected entry's text; a text, file or typed password: its text; a
  // number: its decimal text (with its decimals). "" for a missing item.
  std::string GetItemText(std::string_view name) const;
  // The new text of a password item the user changed; nullopt when unchanged (the
  // stored value stays) or missing.
  std::optional<std::string> GetNewPassword(std::string_view name) const;

  // Editable or read-only, shown or hidden.
  void SetItemReadOnly(std::string_view name, bool editable, bool hidden);

  // ---- the user's edits (the view calls these) ----
  // Each stores the value (numbers and dates clamped, first to the maximum, then to the
  // minimum; a date of 0 stays "no date") and reports a notifying item's change.
  // False for a missing item or a value of the wrong kind.
  bool SetNumber(std::string_view name, std::int64_t value);
  bool SetChecked(std::string_view name, bool checked) { return SetNumber(name, checked ? 1 : 0); }
  bool SetSelected(std::string_view name, int index);
  bool SetChecks(std::string_view name, std::vector<bool> checked);
  bool SetText(std::string_view name, std::string text);

  // Called with an item's notifyId after its value changed.
  std::function<void(int notifyId)> onNotify;
  // True once an edit changed a value (what closing without OK would discard).
  bool edited() const { return edited_; }

 private:
  PropItem& Append(PropItem item);
  void Changed(const PropItem& item);

  std::vector<Category> categories_;
  std::vector<PropItem> items_;
  bool edited_ = false;
};

// Selects the first entry whose value equals value, else the first entry (none for
// an empty list); returns the index.
int SelectByValue(PropItem& choice, std::int64_t value);

// The download interval entries: "default" (0, only withDefault), "30 min" 30,
// "1 hour" 60, "2 hours" 120, "4 hours" 240, "8 hours" 480, "1 day" 1440.
std::vector<PropChoice> IntervalChoices(bool withDefault);
// Fills a choice item with IntervalChoices and selects value.
void FillIntervalChoice(PropItem& choice, bool withDefault, std::int64_t value);

// Number text with decimals ("95.50" for 9550 with 2 decimals); and back: digits with
// an optional sign and at most `decimals` fraction digits after a '.'; nullopt
// otherwise. Never the C locale.
std::string FormatScaledNumber(std::int64_t value, int decimals);
std::optional<std::int64_t> ParseScaledNumber(std::string_view text, int decimals);
