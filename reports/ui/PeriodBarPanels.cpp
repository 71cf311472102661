/*
 * Puts a period and its comparison period on screen as two rows of wx controls, each row backed by
 * a model that makes the decisions. A list choice, a spin or an edited date goes from the control
 * to the model, and ShowModel then copies the model's state back, so whatever the model adjusted
 * shows at once. The compare bar hooks into the period bar: it hands its model to the period model
 * and fills onPeriodShown, so showing the period also refreshes the compare row. The period bar
 * must therefore exist first.
 */
#include "reports/ui/PeriodBarPanels.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "db/ResString.h"
#include "reports/ui/DateField.h"
#include "reports/ui/WxTabDialogs.h"

namespace {

constexpr int kTextPeriod = 24020;
constexpr int kTextCompareTo = 24021;
constexpr int kTextFrom = 24116;
constexpr int kTextTo = 24117;

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

wxStaticText* Label(wxWindow* parent, int id, int text) {
  return new wxStaticText(parent, id, W(LoadResString(text)));
}

// The dialogs a bar's refused dates speak through: the given ones, else its own.
TabDialogs& BarDialogs(wxWindow* bar, TabDialogs* given, std::unique_ptr<TabDialogs>& own) {
  // A given TabDialogs is borrowed and must outlive the bar's use of it; otherwise the panel keeps
  // the one made here in `own`.
  if (given) return *given;
  own = std::make_unique<WxTabDialogs>(bar);
  return *own;
}

// The date fields' refused texts, and dates edited into a period that ends before it
// starts: the fields show the bar's period again, then a box says why.
template <typename Model, typename Panel>
void TakeEditedDates(TabDialogs& dialogs, Model& model, Panel& panel, DateField* from, DateField* to) {
  for (DateField* field : {from, to}) {
    field->onRefused = [&dialogs](const std::string& message) { ShowRefusal(dialogs, message); };
    field->onChanged = [&dialogs, &model, &panel, from, to](int) {
      std::string refused;
      // A period bar field may be emptied, which reads as day 0. The model is then not asked, and
      // ShowModel puts its date back into the field.
      if (from->day() > 0 && to->day() > 0) refused = model.DatesEdited(from->day(), to->day());
      panel.ShowModel();
      if (!refused.empty()) ShowRefusal(dialogs, refused);
    };
  }
}

}  // namespace

// ---- the period bar ----

PeriodBarPanel::PeriodBarPanel(wxWindow* parent, PeriodBarsHost& host, TabDialogs* dialogs)
    : wxPanel(parent, 23342), model_(host) {
  model_.Init();
  list_ = new wxComboBox(this, 1000, wxString(), wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY);
  from_ = new DateField(this, 1001, true);
  to_ = new DateField(this, 1002, true);
  TakeEditedDates(BarDialogs(this, dialogs, ownDialogs_), model_, *this, from_, to_);
  spin_ = new wxSpinButton(this, 1080, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
  // The button rests at 0 with one step of room on either side. The spin handler puts it back
  // there, or a second click the same way would find no room left.
  spin_->SetRange(-1, 1);
  spin_->SetValue(0);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(Label(this, 1003, kTextPeriod), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  row->Add(list_, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 3);
  row->Add(Label(this, 1004, kTextFrom), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  row->Add(from_, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(Label(this, 1005, kTextTo), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  row->Add(to_, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(spin_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 3);
  SetSizer(row);
  ShowModel();
  GetSizer()->SetSizeHints(this);

  list_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
    model_.Select(list_->GetSelection());
    ShowModel();
  });
  list_->Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent&) {
    model_.DropDownOpening();
    FillList();
  });
  spin_->Bind(wxEVT_SPIN, [this](wxSpinEvent&) {
    const int position = spin_->GetValue();
    // The position is read before the reset: one step up gives 1 and Spin(1), one step down gives
    // -1 and Spin(-1).
    spin_->SetValue(0);
    if (position == 0) return;
    model_.Spin(position > 0 ? 1 : -1);
    ShowModel();
  });
}

void PeriodBarPanel::FillList() {
  const std::vector<PeriodItem>& items = model_.items();
  // Equal counts are checked first, which keeps GetString within the list; the loop ends at the
  // first text that differs.
  bool same = static_cast<int>(list_->GetCount()) == static_cast<int>(items.size());
  for (std::size_t i = 0; same && i < items.size(); ++i)
    same = list_->GetString(static_cast<unsigned>(i)) == W(items[i].text);
  if (!same) {
    wxArrayString texts;
    for (const PeriodItem& i : items) texts.Add(W(i.text));
    // Set drops the selection, so the list is replaced only when a text differs, and the model's
    // selection is put back below.
    list_->Set(texts);
  }
  if (model_.selection() >= 0) list_->SetSelection(model_.selection());
}

void PeriodBarPanel::ShowModel() {
  FillList();
  // SetDay does not call onChanged, so showing the model cannot start another edit.
  from_->SetDay(model_.fieldFrom());
  to_->SetDay(model_.fieldTo());
  if (onPeriodShown) onPeriodShown();
}

void PeriodBarPanel::ApplySelectedPreset(bool reread) {
  model_.ApplySelectedPreset(reread);
  ShowModel();
}

// ---- the compare bar ----

CompareBarPanel::CompareBarPanel(wxWindow* parent, PeriodBarsHost& host, PeriodBarPanel& period,
                                 TabDialogs* dialogs)
    : wxPanel(parent, 23348), model_(host, period.period()), period_(period) {
  // The period model learns of this model before the first compare period is worked out, and both
  // steps come before ShowModel reads the dates.
  period_.period().SetCompareBar(&model_);
  model_.RecomputeComparePeriod();
  box_ = new wxCheckBox(this, 1059, W(LoadResString(kTextCompareTo)));
  list_ = new wxComboBox(this, 1000, wxString(), wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY);
  for (const CompareBarModel::CompareItem& item : model_.items()) list_->Append(W(item.text));
  // Unlike the period bar's fields, these refuse an empty text.
  from_ = new DateField(this, 1001, false);
  to_ = new DateField(this, 1002, false);
  TakeEditedDates(BarDialogs(this, dialogs, ownDialogs_), model_, *this, from_, to_);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(box_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  row->Add(list_, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 3);
  row->Add(Label(this, wxID_ANY, kTextFrom), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  row->Add(from_, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(Label(this, wxID_ANY, kTextTo), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  row->Add(to_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  SetSizer(row);
  ShowModel();
  GetSizer()->SetSizeHints(this);
  // There is one such slot: a second compare bar on the same period bar would take it from this
  // one.
  period_.onPeriodShown = [this] { ShowModel(); };

  box_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { model_.SetCompareChecked(box_->GetValue()); });
  list_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
    model_.Select(list_->GetSelection());
    ShowModel();
  });
}

void CompareBarPanel::SetCompareChecked(bool on) {
  model_.ShowCompareMode(on);
  // wxCheckBox::SetValue sends no wxEVT_CHECKBOX, so the handler for the user's click does not
  // run.
  box_->SetValue(on);
}

void CompareBarPanel::ShowModel() {
  box_->SetValue(model_.compareOn());
  list_->SetSelection(model_.selection());
  from_->SetDay(model_.from());
  to_->SetDay(model_.to());
}
