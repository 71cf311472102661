// The property model: limits, readers, notifications and passwords.
#include <gtest/gtest.h>

#include "settings/PropertyModel.h"

namespace {

// Drives the property model directly, without a window or a database. Most tests build their own
// PropertyModel, add items under string ids to a category, change them through the setters and
// check what the readers return as number or text. The interval test fills a bare PropItem, and
// the last test calls the scaled number functions on their own.
TEST(property_model, NumbersAreLimitedToTheirRange) {
  struct Case {
    std::int64_t entered, stored;
  } cases[] = {{0, 1}, {1, 1}, {7, 7}, {20, 20}, {25, 20}, {-5, 1}};
  PropertyModel m;
  const int c = m.AddCategory("Download");
  m.AddNumber("102", c, "Threads", 6, 1, 20);
  for (const Case& k : cases) {
    // An entry out of range still succeeds: 25 is accepted and stored as 20, not refused.
    ASSERT_TRUE(m.SetNumber("102", k.entered));
    EXPECT_EQ(m.GetCellInt64("102"), k.stored) << k.entered;
  }
  EXPECT_EQ(m.AddNumber("163", c, "Days", 99, 0, 60).number, 60);  // clamped when created
}

TEST(property_model, DatesAreLimitedButMayStayEmpty) {
  PropertyModel m;
  const int c = m.AddCategory("Main");
  m.AddDate("adate", c, "Since", 0, 100, 200);
  // Zero means no date and escapes the limits of 100 and 200, while 50 is raised to 100 and 500
  // lowered to 200.
  EXPECT_EQ(m.GetCellInt64("adate"), 0);
  m.SetNumber("adate", 50);
  EXPECT_EQ(m.GetCellInt64("adate"), 100);
  m.SetNumber("adate", 500);
  EXPECT_EQ(m.GetCellInt64("adate"), 200);
  m.SetNumber("adate", 0);
  EXPECT_EQ(m.GetCellInt64("adate"), 0);
}

TEST(property_model, MultipleChoiceReadsCheckedValues) {
  PropertyModel m;
  const int c = m.AddCategory("Mobile");
  m.AddMultiChoice("138", c, "Group", {{"All", -1}, {"Three", 3}, {"Seven", 7}}, {3, 7});
  EXPECT_EQ(m.GetItemText("138"), "3;7");
  // Flags go by position in the choice list, and the text joins the values of the checked entries,
  // not their labels. Here only "All" is checked, which gives "-1".
  m.SetChecks("138", {true, false, false});
  EXPECT_EQ(m.GetItemText("138"), "-1");
  // A list shorter than the choices is accepted and leaves nothing checked.
  m.SetChecks("138", {});
  EXPECT_EQ(m.GetItemText("138"), "");
}

TEST(property_model, ReadersOfEveryKind) {
  PropertyModel m;
  const int c = m.AddCategory("All");
  m.AddCheck("check", c, "Check", true);
  m.AddChoice("choice", c, "Choice", {{"a", 10}, {"b", 20}}, 20);
  m.AddChoice("fallback", c, "Fallback", {{"a", 10}, {"b", 20}}, 99);
  m.AddText("text", c, "Text", "hello");
  m.AddCurrency("money", c, "Money", 12345, 0);
  m.AddNumber("pct", c, "Percent", 9550, std::nullopt, std::nullopt, 2);
  m.AddButton("button", c, "Button", "Send", 105);
  bool numeric = true;
  EXPECT_EQ(m.GetCellInt64("check"), 1);
  EXPECT_EQ(m.GetCellInt64("choice"), 20);
  // For a single choice the number is the entry's value and the text its label, unlike the
  // multiple choice, whose text holds values.
  EXPECT_EQ(m.GetItemText("choice"), "b");
  EXPECT_EQ(m.GetCellInt64("fallback"), 10);  // a value not in the list selects the first
  EXPECT_EQ(m.GetCellInt64("money"), 12345);
  EXPECT_EQ(m.GetItemText("pct"), "95.50");
  // A result of 0 can also be a real value, so only the flag tells that the item has no number.
  EXPECT_EQ(m.GetCellInt64("text", &numeric), 0);
  EXPECT_FALSE(numeric);
  EXPECT_EQ(m.GetCellInt64("missing", &numeric), 0);
  EXPECT_FALSE(numeric);
  EXPECT_EQ(m.GetItemText("missing"), "");
  EXPECT_EQ(m.GetItemText("text"), "hello");
  EXPECT_FALSE(m.SetText("check", "x"));  // a value of the wrong kind is refused
  EXPECT_FALSE(m.SetNumber("text", 1));
  // The index counts from 0, so 2 is just past the two entries.
  EXPECT_FALSE(m.SetSelected("choice", 2));
}

TEST(property_model, NotifyingItemsReportTheirIdOnChange) {
  PropertyModel m;
  std::vector<int> notes;
  m.onNotify = [&](int id) { notes.push_back(id); };
  const int c = m.AddCategory("Mobile");
  m.AddNotifyingCheck("135", c, "Enabled", false, 135);
  // An id of 0 does not silence the item: its change is reported as 0.
  m.AddNotifyingCheck("126", c, "Daily", false, 0);
  m.AddNotifyingChoice("149", c, "Target", {{"Zembo", 2}, {"Own", 1}}, 1, 149);
  m.AddCheck("114", c, "Popup", true);
  m.SetChecked("135", true);
  m.SetChecked("135", true);  // unchanged: no notice
  m.SetChecked("126", true);
  // The item started on value 1, which is index 1, so selecting index 0 is a change.
  m.SetSelected("149", 0);
  m.SetChecked("114", false);
  EXPECT_EQ(notes, (std::vector<int>{135, 0, 149}));
}

TEST(property_model, ReadOnlyAndHiddenStates) {
  PropertyModel m;
  const int c = m.AddCategory("Mobile");
  m.AddText("139", c, "FTP Address", "");
  // The second argument works in reverse: false makes the item read-only, true makes it editable.
  // The third one hides it.
  m.SetItemReadOnly("139", false, true);
  EXPECT_TRUE(m.FindItem("139")->readOnly);
  EXPECT_TRUE(m.FindItem("139")->hidden);
  m.SetItemReadOnly("139", true, false);
  EXPECT_FALSE(m.FindItem("139")->readOnly);
  EXPECT_FALSE(m.FindItem("139")->hidden);
}

TEST(property_model, PasswordsHoldOnlyWhatWasTyped) {
  PropertyModel m;
  const int c = m.AddCategory("Mail");
  m.AddPassword("123", c, "SMTP Password", true);
  // No value means untouched, which callers must keep apart from an empty string, since the item's
  // text reads "" in both cases.
  EXPECT_EQ(m.GetNewPassword("123"), std::nullopt);
  EXPECT_EQ(m.GetItemText("123"), "");
  m.SetText("123", "");
  EXPECT_EQ(m.GetNewPassword("123"), std::optional<std::string>(""));  // typed empty: cleared
  m.SetText("123", "n3w");
  EXPECT_EQ(m.GetNewPassword("123"), std::optional<std::string>("n3w"));
}

TEST(property_model, IntervalChoices) {
  PropItem item;
  item.kind = PropKind::Choice;
  // The interval is in minutes: 480 selects "8 hours". Passing true puts the "default" entry with
  // value 0 in front.
  FillIntervalChoice(item, true, 480);
  ASSERT_EQ(item.choices.size(), 7u);
  EXPECT_EQ(item.choices[0].value, 0);
  EXPECT_EQ(item.choices[0].text, "default");
  EXPECT_EQ(item.choices[item.selected].text, "8 hours");
  // Refilling replaces the old entries, giving six and not thirteen. No entry stands for 90, so
  // the selection falls back to 30.
  FillIntervalChoice(item, false, 90);
  ASSERT_EQ(item.choices.size(), 6u);
  EXPECT_EQ(item.choices[item.selected].value, 30);
}

TEST(property_model, ScaledNumberTexts) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {{"95.50", 9550}, {"95.5", 9550}, {"100", 10000}, {" 7.05 ", 705}, {"-2.5", -250},
               {".5", 50},      {"1.234", {}},  {"abc", {}},    {"1,5", {}},      {"", {}},
               {"-", {}},       {"1.2.3", {}}};
  // With two decimals "95.5" counts as 95 * 100 + 50 = 9550. Digits beyond the scale are refused
  // rather than rounded, as in "1.234", while blanks around the number are accepted.
  for (const Case& c : cases) EXPECT_EQ(ParseScaledNumber(c.text, 2), c.value) << c.text;
  EXPECT_EQ(ParseScaledNumber("12", 0), std::optional<std::int64_t>(12));
  EXPECT_EQ(ParseScaledNumber("1.0", 0), std::nullopt);
  EXPECT_EQ(FormatScaledNumber(9550, 2), "95.50");
  // The fraction is padded with zeros to the full scale; otherwise 5 would read as "0.5".
  EXPECT_EQ(FormatScaledNumber(5, 2), "0.05");
  EXPECT_EQ(FormatScaledNumber(-250, 2), "-2.50");
  EXPECT_EQ(FormatScaledNumber(42, 0), "42");
}

}  // namespace
