#include "settings/PropertyGridView.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/propgrid/advprops.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "reports/Cells.h"
#include "reports/Formatting.h"
#include "reports/TabHost.h"
#include "reports/ui/DateField.h"

namespace {

wxString W(const std::string& text) { return wxString::FromUTF8(text); }
std::string U(const wxString& text) { return text.utf8_string(); }

// ---- the button cell ----

class ButtonProperty : public wxStringProperty {
 public:
  ButtonProperty(const wxString& label, const wxString& name, const wxString& caption)
      : wxStringProperty(label, name, caption) {}
  const wxPGEditor* DoGetEditorClass() const override;
  std::function<void()> press;
};

// The whole value cell is one push button with the item's caption.
class ButtonEditor : public wxPGEditor {
 public:
  wxString GetName() const override { return "ZemboCommandButton"; }
  wxPGWindowList CreateControls(wxPropertyGrid* pg, wxPGProperty* property, const wxPoint& pos,
                                const wxSize& size) const override {
    auto* button = new wxButton(pg->GetPanel(), wxID_ANY, property->GetValueAsString(), pos, size);
    return wxPGWindowList(button);
  }
  void UpdateControl(wxPGProperty* property, wxWindow* ctrl) const override {
    static_cast<wxButton*>(ctrl)->SetLabel(property->GetValueAsString());
  }
  bool OnEvent(wxPropertyGrid*, wxPGProperty* property, wxWindow*, wxEvent& event) const override {
    if (event.GetEventType() == wxEVT_BUTTON) {
      auto* button = static_cast<ButtonProperty*>(property);
      if (button->press) button->press();
    }
    return false;
  }
  bool GetValueFromControl(wxVariant&, wxPGProperty*, wxWindow*) const override { return false; }
  void SetControlAppearance(wxPropertyGrid*, wxPGProperty*, wxWindow*, const wxPGCell&, const wxPGCell&,
                            bool) const override {}
  void SetValueToUnspecified(wxPGProperty*, wxWindow*) const override {}
};

const wxPGEditor* ButtonProperty::DoGetEditorClass() const {
  static wxPGEditor* editor = wxPropertyGrid::RegisterEditorClass(new ButtonEditor);
  return editor;
}

// ---- dates ----

// A date cell: the text as typed (read by ParseDateText when the edit ends, as every
// date field of the program reads it) and a button that opens the calendar.
class DateTextProperty : public wxLongStringProperty {
 public:
  using wxLongStringProperty::wxLongStringProperty;

 protected:
  bool DisplayEditorDialog(wxPropertyGrid* pg, wxVariant& value) override {
    const int shown = ParseDateText(U(value.GetString())).value_or(0);
    wxDialog dialog(pg, wxID_ANY, GetLabel());
    auto* calendar = new DayCalendar(&dialog, shown ? shown : GetTodayDay(0));
    int picked = 0;
    calendar->onPicked = [&](int day) {
      picked = day;
      dialog.EndModal(wxID_OK);
    };
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(calendar, 0, wxALL, 4);
    dialog.SetSizerAndFit(sizer);
    const wxRect cell = pg->GetPropertyRect(this, this);
    dialog.Move(pg->ClientToScreen(wxPoint(cell.GetRight() - dialog.GetSize().x, cell.GetBottom())));
    if (dialog.ShowModal() != wxID_OK || picked == 0) return false;
    value = W(FormatShortDate(picked));
    return true;
  }
};

std::string Trimmed(const wxString& text) {
  wxString t = text;
  t.Trim(true).Trim(false);
  return U(t);
}

// A number cell's text as its value: a number with at most the item's decimals, within
// its limits (the items with limits have both); nullopt otherwise.
std::optional<std::int64_t> NumberCellValue(const PropItem& item, const std::string& text) {
  const std::optional<std::int64_t> v = ParseScaledNumber(text, item.decimals);
  if (!v || (item.min && *v < *item.min) || (item.max && *v > *item.max)) return std::nullopt;
  return v;
}

}  // namespace

// ---- value texts ----

std::optional<wxFont> FontFromCellBytes(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::optional<FontDescription> d = DecodeCellFont(bytes);
  if (!d) return std::nullopt;
  wxFontInfo info;
  if (d->height != 0) info = wxFontInfo(wxSize(0, d->height < 0 ? -d->height : d->height));
  info.Bold(d->weight >= 700).Italic(d->italic != 0).Underlined(d->underline != 0).Strikethrough(d->strikeOut != 0);
  if (!d->faceName.empty()) info.FaceName(W(d->faceName));
  wxFont font(info);
  if (!font.IsOk()) return std::nullopt;
  return font;
}

std::string CellBytesFromFont(const wxFont& font) {
  FontDescription d;
  int pixels = font.GetPixelSize().GetHeight();
  if (pixels <= 0) pixels = static_cast<int>(std::lround(font.GetFractionalPointSize() * 96.0 / 72.0));
  d.height = -pixels;
  d.weight = font.GetNumericWeight();
  d.italic = font.GetStyle() == wxFONTSTYLE_ITALIC ? 1 : 0;
  d.underline = font.GetUnderlined() ? 1 : 0;
  d.strikeOut = font.GetStrikethrough() ? 1 : 0;
  d.faceName = U(font.GetFaceName());
  // A face name keeps at most 31 characters.
  wxString face = font.GetFaceName();
  if (face.length() > 31) d.faceName = U(face.Left(31));
  return EncodeCellFont(d);
}

std::string FormatMoneyCell(const PropItem& item) {
  if (item.currency == kNoCurrencySymbol) return FormatNumberText(false, item.number, 2);
  return FormatCurrencyAmount(item.currency, item.number, -1, false);
}

std::optional<std::int64_t> ParseMoneyCell(const PropItem& item, const std::string& text) {
  const std::string symbol = item.currency == kNoCurrencySymbol ? std::string(" ") : GetCurrencyName(item.currency);
  return ParseCurrencyInput(text, symbol);
}

std::string RefusedCellText(const PropItem& item, const std::string& text) {
  switch (item.kind) {
    case PropKind::Currency:
      return ParseMoneyCell(item, text) ? std::string() : NotAFigureText(text, true);
    case PropKind::Time:
      if (ParseTimeOfDay(Trimmed(W(text)))) return {};
      return FormatResString(24725, {text});
    case PropKind::Number: {
      if (NumberCellValue(item, text)) return {};
      const std::string example = FormatScaledNumber(item.number, item.decimals);
      if (ParseScaledNumber(text, item.decimals) && item.min && item.max)
        return FormatResString(61341, {Trimmed(W(text)), FormatScaledNumber(*item.min, item.decimals),
                                       FormatScaledNumber(*item.max, item.decimals)});
      if (item.decimals <= 0) return FormatResString(61340, {text, example});
      return FormatResString(24724, {text, std::to_string(item.decimals), example});
    }
    case PropKind::Date:
      return Trimmed(W(text)).empty() ? std::string() : DateTextError(text);
    case PropKind::Text: {
      if (!item.wholeNumber) return {};
      const std::string typed = Trimmed(W(text));
      if (typed.empty()) return {};
      // A whole number, a negative or a long one too, is said to be one and held to the range.
      const std::string_view digits = std::string_view(typed).substr(typed[0] == '-' || typed[0] == '+' ? 1 : 0);
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return FormatResString(61340, {text, "250"});
      const std::optional<std::int64_t> number = ParseScaledNumber(typed, 0);  // none past 64 bits
      if (number && *number >= 0 && *number <= kWholeNumberParamMax) return {};
      return FormatResString(61341, {typed, "0", FormatInt64(kWholeNumberParamMax)});
    }
    default: return {};
  }
}

std::string FormatTimeCell(int seconds) {
  return std::to_string(seconds / 3600) + ":" + PaddedNumber(seconds / 60 % 60, 2) + ":" +
         PaddedNumber(seconds % 60, 2);
}

// ---- the grid ----

CItemProperties::CItemProperties(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, parent->FromDIP(wxSize(400, 300))) {
  // The description box comes once the manager has had its first size: made with it,
  // the box is laid out before the manager knows its width, at a negative width.
  manager_ = new wxPropertyGridManager(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxPG_BOLD_MODIFIED);
  manager_->AddPage();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(manager_, 1, wxEXPAND);
  SetSizer(sizer);
  manager_->SetSize(GetClientSize());  // a real change of size: the manager learns its width
  manager_->SetWindowStyleFlag(manager_->GetWindowStyleFlag() | wxPG_DESCRIPTION);
  manager_->Bind(wxEVT_PG_CHANGING, &CItemProperties::OnChanging, this);
  manager_->Bind(wxEVT_PG_CHANGED, &CItemProperties::OnChanged, this);
  Bind(wxEVT_CHAR_HOOK, &CItemProperties::OnCharHook, this);
}

CItemProperties::~CItemProperties() {
  // The grid goes after this object, with the panel's children, and may end an edit
  // still open (a refused text) on its way: that edit no longer reaches this object.
  manager_->Unbind(wxEVT_PG_CHANGING, &CItemProperties::OnChanging, this);
  manager_->Unbind(wxEVT_PG_CHANGED, &CItemProperties::OnChanged, this);
}

wxPGProperty* CItemProperties::FindProperty(const std::string& name) const {
  const auto it = properties_.find(name);
  return it == properties_.end() ? nullptr : it->second;
}

wxVariant CItemProperties::ValueOf(const PropItem& item) const {
  switch (item.kind) {
    case PropKind::Check: return wxVariant(item.number != 0);
    case PropKind::Choice: return item.selected < 0 ? wxVariant() : wxVariant(static_cast<long>(item.selected));
    case PropKind::MultiChoice: {
      wxArrayString labels;
      for (std::size_t i = 0; i < item.choices.size(); ++i)
        if (i < item.checked.size() && item.checked[i]) labels.Add(W(item.choices[i].text));
      return wxVariant(labels);
    }
    case PropKind::Password:
      return wxVariant(item.secretChanged ? W(item.text) : item.secretStored ? W(kPasswordMask) : wxString());
    case PropKind::Number: return wxVariant(W(FormatScaledNumber(item.number, item.decimals)));
    case PropKind::Currency: return wxVariant(W(FormatMoneyCell(item)));
    case PropKind::Date: return wxVariant(W(FormatShortDate(static_cast<int>(item.number))));
    case PropKind::Time: return wxVariant(W(FormatTimeCell(static_cast<int>(item.number))));
    case PropKind::Font: {
      wxVariant v;
      v << FontFromCellBytes(item.text).value_or(*wxNORMAL_FONT);
      return v;
    }
    default: return wxVariant(W(item.text));
  }
}

wxPGProperty* CItemProperties::Create(const PropItem& item) {
  const wxString label = W(item.label), name = W(item.name);
  wxPGProperty* p = nullptr;
  switch (item.kind) {
    case PropKind::Check: p = new wxBoolProperty(label, name); break;
    case PropKind::Choice: {
      wxPGChoices choices;
      for (std::size_t i = 0; i < item.choices.size(); ++i) choices.Add(W(item.choices[i].text), static_cast<int>(i));
      p = new wxEnumProperty(label, name, choices);
      break;
    }
    case PropKind::MultiChoice: {
      wxArrayString labels;
      for (const PropChoice& c : item.choices) labels.Add(W(c.text));
      p = new wxMultiChoiceProperty(label, name, labels);
      break;
    }
    case PropKind::Text:
      p = item.multiline ? static_cast<wxPGProperty*>(new wxLongStringProperty(label, name))
                         : new wxStringProperty(label, name);
      break;
    case PropKind::Number:
    case PropKind::Password:
    case PropKind::Currency:
    case PropKind::Time: p = new wxStringProperty(label, name); break;
    case PropKind::Date: p = new DateTextProperty(label, name); break;
    case PropKind::Font: p = new wxFontProperty(label, name); break;
    case PropKind::File: p = new wxFileProperty(label, name); break;
    case PropKind::Button: {
      auto* button = new ButtonProperty(label, name, W(item.text));
      const std::string itemName = item.name;
      button->press = [this, itemName] { PressButton(itemName); };
      p = button;
      break;
    }
  }
  if (!item.help.empty()) p->SetHelpString(W(item.help));
  return p;
}

// Attributes and editors need the property to be in the grid already.
void CItemProperties::Configure(wxPGProperty* p, const PropItem& item) {
  wxPropertyGridPage* page = manager_->GetPage(0);
  switch (item.kind) {
    case PropKind::Check: page->SetPropertyAttribute(p, wxPG_BOOL_USE_CHECKBOX, true); break;
    case PropKind::Password: page->SetPropertyAttribute(p, wxPG_STRING_PASSWORD, true); break;
    case PropKind::File: page->SetPropertyAttribute(p, wxPG_FILE_WILDCARD, W(item.fileFilter) + "|*.*|*.*"); break;
    default: break;
  }
}

void CItemProperties::Build(PropertyModel& model) {
  model_ = &model;
  wxPropertyGridPage* page = manager_->GetPage(0);
  page->Clear();
  categories_.clear();
  expandedAsked_.clear();
  properties_.clear();
  for (int c = 0; c < static_cast<int>(model.categories().size()); ++c)
    categories_[c] = page->Append(new wxPropertyCategory(W(model.categories()[static_cast<std::size_t>(c)].label),
                                                         wxString::Format("category%d", c)));
  for (const PropItem& item : model.items()) {
    const auto cat = categories_.find(item.category);
    if (cat == categories_.end()) continue;
    wxPGProperty* p = page->AppendIn(cat->second, Create(item));
    Configure(p, item);
    properties_[item.name] = p;
  }
  SyncFromModel();
}

void CItemProperties::SyncFromModel() {
  if (!model_) return;
  wxPropertyGrid* pg = grid();
  for (const PropItem& item : model_->items()) {
    wxPGProperty* p = FindProperty(item.name);
    if (!p) continue;
    const wxVariant value = ValueOf(item);
    if (value.IsNull()) p->SetValueToUnspecified();
    else if (p->GetValue() != value || p->IsValueUnspecified()) p->SetValue(value);
    if (item.kind == PropKind::Button && p == pg->GetSelection()) pg->RefreshEditor();
    if (p->IsEnabled() == item.readOnly) pg->EnableProperty(p, !item.readOnly);
    if (p->HasFlag(wxPG_PROP_HIDDEN) != item.hidden) pg->HideProperty(p, item.hidden);
    // Changed values are shown bold only while the user edits them, not after a sync.
    p->SetModifiedStatus(false);
  }
  for (const auto& [index, category] : categories_) {
    const bool expanded = model_->categories()[static_cast<std::size_t>(index)].expanded;
    const auto asked = expandedAsked_.find(index);
    if (asked != expandedAsked_.end() && asked->second == expanded) continue;
    expandedAsked_[index] = expanded;
    if (category->IsExpanded() != expanded) {
      if (expanded) pg->Expand(category);
      else pg->Collapse(category);
    }
  }
  // The grid may have made the selected cell's editor anew from the value it had before
  // the change (after a refused text it does): the editor shows what is stored, in the
  // normal weight, unless the user is typing into it.
  if (pg->GetSelection() && pg->GetEditorControl() && !pg->IsEditorsValueModified()) pg->RefreshEditor();
  pg->Refresh();
}

void CItemProperties::SetSplitterRatio(double ratio) {
  const int width = grid()->GetClientSize().GetWidth();
  if (width > 0) manager_->SetSplitterPosition(static_cast<int>(width * ratio));
}

bool CItemProperties::Store(const PropItem& item, const wxVariant& value) {
  PropertyModel& m = *model_;
  const std::string& name = item.name;
  switch (item.kind) {
    case PropKind::Check: return m.SetChecked(name, value.GetBool());
    case PropKind::Choice: return value.IsNull() ? false : m.SetSelected(name, static_cast<int>(value.GetLong()));
    case PropKind::MultiChoice: {
      const wxArrayString labels = value.GetArrayString();
      std::vector<bool> checked(item.choices.size(), false);
      for (std::size_t i = 0; i < item.choices.size(); ++i)
        checked[i] = labels.Index(W(item.choices[i].text)) != wxNOT_FOUND;
      return m.SetChecks(name, std::move(checked));
    }
    case PropKind::Password: {
      // The mask's characters are never part of a password: typing after (or into)
      // the mask gives the typed characters; the mask alone keeps the stored value.
      std::string text = U(value.GetString());
      const std::string dot = std::string(kPasswordMask).substr(0, 3);
      bool masked = false;
      for (std::size_t at; (at = text.find(dot)) != std::string::npos; masked = true) text.erase(at, dot.size());
      if (masked && text.empty() && !item.secretChanged) return true;
      return m.SetText(name, text);
    }
    case PropKind::Number: {
      const auto v = NumberCellValue(item, U(value.GetString()));
      return v && m.SetNumber(name, *v);
    }
    case PropKind::Currency: {
      const auto v = ParseMoneyCell(item, U(value.GetString()));
      return v && m.SetNumber(name, *v);
    }
    case PropKind::Time: {
      const auto v = ParseTimeOfDay(Trimmed(value.GetString()));
      return v && m.SetNumber(name, *v);
    }
    case PropKind::Date: {
      const std::string text = Trimmed(value.GetString());
      const std::optional<int> day = text.empty() ? std::optional<int>(0) : ParseDateText(text);
      return day && m.SetNumber(name, *day);
    }
    case PropKind::Font: {
      wxFont font;
      font << value;
      return font.IsOk() && m.SetText(name, CellBytesFromFont(font));
    }
    case PropKind::Text: return m.SetText(name, item.wholeNumber ? Trimmed(value.GetString()) : U(value.GetString()));
    case PropKind::File: return m.SetText(name, U(value.GetString()));
    case PropKind::Button: return false;
  }
  return false;
}

void CItemProperties::OnChanging(wxPropertyGridEvent& event) {
  wxPGProperty* p = event.GetProperty();
  if (!model_ || !p) return;
  const PropItem* item = model_->FindItem(U(p->GetName()));
  if (!item) return;
  const wxVariant value = event.GetValue();
  const std::string message =
      value.GetType() == "string" ? RefusedCellText(*item, U(value.GetString())) : std::string();
  refused_ = !message.empty();
  if (refused_) {
    event.SetValidationFailureBehavior(wxPG_VFB_STAY_IN_PROPERTY | wxPG_VFB_BEEP | wxPG_VFB_MARK_CELL);
    event.Veto();
    // The cell says why, as every field of the program does; once the grid has finished
    // with the event (a box taking the focus now would end the edit again), and one box
    // for the refusals of one edit.
    if (onRefused && !refusalShown_) {
      refusalShown_ = true;
      CallAfter([this, message] {
        onRefused(message);
        refusalShown_ = false;
      });
    }
  }
}

bool CItemProperties::CommitEdit() {
  refused_ = false;
  grid()->CommitChangesFromEditor();
  return !refused_;
}

void CItemProperties::CancelEdit() {
  wxPropertyGrid* pg = grid();
  wxPGProperty* p = pg->GetSelection();
  if (!p) return;
  pg->OnValidationFailureReset(p);
  pg->RefreshEditor();
  pg->EditorsValueWasNotModified();
  pg->SetFocus();
}

bool CItemProperties::HasChanges() const {
  return (model_ && model_->edited()) || (grid()->GetEditorControl() && grid()->IsEditorsValueModified());
}

void CItemProperties::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // Escape in a cell's editor ends that edit, leaving the cell as it was; only an Escape
  // with no cell in edit goes on to the dialog (its Cancel).
  if (key == WXK_ESCAPE && grid()->IsEditorFocused()) {
    CancelEdit();
    return;
  }
  // An editor whose text the grid sees unchanged lets Enter through to the dialog, whose
  // default button would close it as OK in the middle of the form: Enter ends the edit
  // (with the typed text, or with the words why it is refused) and nothing else. A
  // cell's own button keeps its Enter.
  wxWindow* focus = wxWindow::FindFocus();
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && grid()->IsEditorFocused() &&
      (!focus || focus != grid()->GetEditorControlSecondary())) {
    if (CommitEdit()) grid()->SetFocus();
    return;
  }
  // With no cell in edit, Enter is the dialog's default button (OK), also before a cell
  // was chosen: the grid would take it to select its first row.
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !grid()->IsEditorFocused()) {
    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this));
    if (auto* button = top ? dynamic_cast<wxButton*>(top->GetDefaultItem()) : nullptr; button && button->IsEnabled()) {
      wxCommandEvent click(wxEVT_BUTTON, button->GetId());
      click.SetEventObject(button);
      button->GetEventHandler()->ProcessEvent(click);
      return;
    }
  }
  event.Skip();
}

void CItemProperties::OnChanged(wxPropertyGridEvent& event) {
  wxPGProperty* p = event.GetProperty();
  if (!model_ || !p) return;
  // A font's parts are children of the font property.
  while (p->GetParent() && !p->GetParent()->IsCategory() && p->GetParent() != grid()->GetRoot()) p = p->GetParent();
  if (const PropItem* item = model_->FindItem(U(p->GetName()))) Store(*item, p->GetValue());
  // The logic may have changed other items (or refused this one): show the model again
  // once the grid has finished with this event.
  CallAfter([this] { SyncFromModel(); });
}

bool CItemProperties::EditValue(const std::string& name, const wxVariant& value) {
  wxPGProperty* p = FindProperty(name);
  const PropItem* item = model_ ? model_->FindItem(name) : nullptr;
  if (!p || !item || item->readOnly) return false;
  const bool stored = Store(*item, value);
  SyncFromModel();
  return stored;
}

void CItemProperties::PressButton(const std::string& name) {
  const PropItem* item = model_ ? model_->FindItem(name) : nullptr;
  if (!item || item->kind != PropKind::Button || item->readOnly) return;
  const int command = item->command;
  if (onCommand) onCommand(command);
  SyncFromModel();
}

void CItemProperties::FocusItem(const std::string& name) {
  if (wxPGProperty* p = FindProperty(name)) {
    grid()->SelectProperty(p, true);
    grid()->EnsureVisible(p);
  }
}
