/*
 * Builds two payment pages and the modal dialog that adds one payment. Grid edits and ticks run
 * from CellGridView through PayoutGridSource, which turns the shown column into a logical one, to
 * callbacks the page sets; these change the tab object and then repaint. Menu choices and the add
 * button follow a similar path through RunCommand or AddPayment. The tab objects and
 * PaymentAddModel hold the values, and the controls are filled from them again after a change. A
 * refresh must go through the tab first, because the header and grid are redrawn from what it
 * holds.
 */
#include "reports/ui/TabPayoutPages.h"

#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "db/DayNumber.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "reports/Formatting.h"
#include "reports/ui/DateField.h"
#include "reports/ui/MenuIds.h"
#include "reports/ui/WxTabDialogs.h"

namespace {

// String resource ids, passed to LoadResString; the menus also use some command numbers directly
// as string ids.
constexpr int kTextPayoutFor = 24103;
constexpr int kTextShowPayout = 24104;
constexpr int kTextDownloadPayments = 24105;
constexpr int kTextAddPayment = 24106;
constexpr int kTextMinimalPayout = 24107;
constexpr int kTextSelectProgram = 24108;
constexpr int kTextPaymentDate = 24109;
constexpr int kTextPeriodStart = 24110;
constexpr int kTextPeriodEnd = 24111;
constexpr int kTextCurrency = 24112;
constexpr int kTextPaymentFee = 24113;
constexpr int kTextAmount = 24114;
constexpr int kTextNotes = 24115;
// A setting's id, not a text id: AddPayment reads it, with -8 as the default, to work out which
// day is today.
constexpr int kSettingHourOffset = 108;

// Strings from the models are UTF-8. FromUTF8 gives an empty string for bytes that are not valid
// UTF-8, so a damaged text shows as blank.
wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Takes no currency, so the text cannot name one; the dialog shows the symbol in a label beside
// the field instead.
std::string MoneyText(std::int64_t value) { return FormatNumberText(false, value, 2); }

bool IsDateColumn(int logical) { return logical == kPayDate || logical == kPayStart || logical == kPayEnd; }

}  // namespace

// ---- PayoutGridSource ----

GridCell PayoutGridSource::CellAt(int row, int col) const { return model_.Cell(row, LogicalAt(col)); }

// The col argument is a position among the shown columns, while kPay... values are logical
// columns; at() throws on a position outside the list.
std::string PayoutGridSource::ColumnLabel(int col) const {
  const int logical = LogicalAt(col);
  // The narrow check-box column shows a tick as its header; the caption is its tip.
  return logical == kPayReceived ? std::string("\u2713") : LoadResString(model_.columns().at(col).caption);
}

bool PayoutGridSource::IsEditable(int row, int col) const { return model_.IsCellEditable(row, LogicalAt(col)); }

// Money is formatted from the stored payment rather than taken from the displayed cell, so the
// editor starts with a plain figure. Dates reuse the cell's own text, and a column with no text to
// edit gives an empty string.
std::string PayoutGridSource::EditText(int row, int col) const {
  const int logical = LogicalAt(col);
  const CPayoutItem& p = model_.Row(row).payout;
  switch (logical) {
    case kPayAmount: return MoneyText(p.pamount);
    case kPayFee: return MoneyText(p.pfee);
    case kPayNotes: return p.pnotes;
    default: return IsDateColumn(logical) ? CellText(model_.Cell(row, logical)) : std::string();
  }
}

// The column is translated before the callback, so the page's handler does not depend on which
// columns this grid shows or in what order. With no callback set the edit is dropped.
void PayoutGridSource::CellEdited(int row, int col, const std::string& text) {
  if (onEdited) onEdited(row, LogicalAt(col), text);
}

bool PayoutGridSource::IsCheckColumn(int col) const { return LogicalAt(col) == kPayReceived; }

// The column can be ignored because IsCheckColumn accepts just kPayReceived, so the row says
// everything.
void PayoutGridSource::CheckToggled(int row, int) {
  if (onToggled) onToggled(row);
}

// The range test must come before IsReceived, which would otherwise be asked about a row the model
// does not hold. With 3 payments, rows 0 to 2 are looked up and row 3 gives 0, as does a received
// payment.
unsigned PayoutGridSource::RowBackground(int row) const {
  return row >= 0 && row < model_.rowCount() && !model_.IsReceived(row) ? PayoutGridModel::kPendingBackground : 0;
}

bool PayoutGridSource::IsLeftAligned(int col) const {
  const int logical = LogicalAt(col);
  return IsDateColumn(logical) || logical == kPayNotes || logical == kPayProgram;
}

// ---- the payments page ----

TabPayoutPage::TabPayoutPage(wxWindow* parent, TabPageHost& host, TabDialogs* dialogs)
    : wxPanel(parent, 23346), host_(host) {
  // Without a caller's object the page makes its own and keeps it in ownDialogs_. That member is
  // declared before tab_, so it is destroyed after the tab that was given a reference to it. A
  // caller's object is not owned and must outlive the page.
  if (!dialogs) {
    ownDialogs_ = std::make_unique<WxTabDialogs>(this);
    dialogs = ownDialogs_.get();
  }
  dialogs_ = dialogs;
  tab_ = std::make_unique<PaymentsTab>(host, *dialogs);
  source_ = std::make_unique<PayoutGridSource>(tab_->grid());
  source_->widthScale = WidthScale(this);

  // The top row has a panel of its own so that ShowHeader can hide or show all its controls with
  // one call.
  header_ = new wxPanel(this);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticText(header_, 1034, W(LoadResString(kTextPayoutFor))), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  name_ = new wxStaticText(header_, 1035, wxString());
  name_->SetFont(name_->GetFont().Bold());
  top->Add(name_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 16);
  show_ = new wxCheckBox(header_, 1048, W(LoadResString(kTextShowPayout)));
  top->Add(show_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
  download_ = new wxCheckBox(header_, 1050, W(LoadResString(kTextDownloadPayments)));
  top->Add(download_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 16);
  minLabel_ = new wxStaticText(header_, 1006, W(LoadResString(kTextMinimalPayout)));
  top->Add(minLabel_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  minPayout_ = new wxTextCtrl(header_, 1049, wxString(), wxDefaultPosition, wxDefaultSize,
                              wxTE_PROCESS_ENTER | wxTE_RIGHT);
  // The sample text is measured in the page's font, so the minimum width follows the font rather
  // than a fixed pixel count.
  minPayout_->SetMinSize(wxSize(GetTextExtent("US Dollar 000,000.00").x, -1));
  top->Add(minPayout_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
  top->AddStretchSpacer();
  add_ = new wxButton(header_, kCmdAddPayment, W(LoadResString(kTextAddPayment)));
  top->Add(add_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  header_->SetSizer(top);

  selectProgram_ = new wxStaticText(this, 1053, W(LoadResString(kTextSelectProgram)));
  selectProgram_->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  view_ = new CellGridView(this, *source_, false);
  view_->SetId(1051);
  view_->SetEditing(true);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // The grid and the hint both take the stretching space, but ShowHeader shows one and hides the
  // other, and a sizer gives hidden windows no room.
  sizer->Add(header_, 0, wxEXPAND | wxTOP | wxBOTTOM, 3);
  sizer->Add(view_, 1, wxEXPAND);
  sizer->Add(selectProgram_, 1, wxALIGN_CENTER | wxALL, 24);
  SetSizer(sizer);
  SetMinSize(wxSize(300, 80));

  show_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { tab_->SetShowPayout(show_->GetValue()); });
  download_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { tab_->SetDownloadPayments(download_->GetValue()); });
  minPayout_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { CommitMinPayout(); });
  // Skip lets the control finish its own focus handling. The commit waits for CallAfter because it
  // may open a message, which would move the focus again in the middle of this change.
  minPayout_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    CallAfter([this] { CommitMinPayout(); });
  });
  add_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddPayment(); });
  // Edits and ticks change values in existing rows, so repainting is enough; adding or deleting
  // payments goes through ShowGrid, which reads the source again.
  source_->onEdited = [this](int row, int logical, const std::string& text) {
    tab_->EditCell(row, logical, text);
    view_->RepaintCells();
  };
  source_->onToggled = [this](int row) {
    tab_->ToggleReceived(row);
    view_->RepaintCells();
  };
  // No menu appears over the header or while no account is shown. The point arrives in the grid's
  // client coordinates and is converted through the screen to the page's, because the page pops up
  // the menu and receives its event.
  view_->onContextMenu = [this](int row, int, const wxPoint& at, bool header) {
    if (header || !tab_->line()) return;
    (void)row;
    const std::vector<int> selected = view_->SelectedRows();
    wxMenu menu;
    // The caption id is separate from the command because adding a payment has its own text, while
    // the other commands are also the ids of their captions.
    auto item = [&](int command, int text) {
      menu.Append(MenuIdOf(command), W(LoadResString(text)))->Enable(tab_->IsCommandEnabled(command, selected));
    };
    item(kCmdAddPayment, kTextAddPayment);
    menu.AppendSeparator();
    item(kCmdPaymentsReceived, kCmdPaymentsReceived);
    item(kCmdPaymentsNotReceived, kCmdPaymentsNotReceived);
    menu.AppendSeparator();
    item(kCmdDeletePayments, kCmdDeletePayments);
    PopupMenu(&menu, ScreenToClient(view_->grid()->ClientToScreen(at)));
  };
  view_->onCopyKey = [this] { tab_->Copy(view_->SelectedRows()); };
  // Menu items carry ids made by MenuIdOf, so the id must be turned back into a command before
  // RunCommand can compare it.
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { RunCommand(CommandOfMenuId(e.GetId())); });
  // Must come last, since it touches the controls made above; it puts the page in a consistent
  // state before the first refresh.
  ShowHeader();
}

TabPayoutPage::~TabPayoutPage() = default;

// When Refresh returns false the controls stay as they are, so a half-typed minimum payout or the
// grid's state is not disturbed.
void TabPayoutPage::RefreshPayouts() {
  if (!tab_->Refresh()) return;
  ShowHeader();
  ShowGrid();
}

// Fills the controls without setting off their handlers: SetValue on a check box and ChangeValue
// on a text field send no events, so nothing is stored back. The code relies on line() being set
// whenever hasAccount is true. The inner panel is laid out first because the name's width may have
// changed.
void TabPayoutPage::ShowHeader() {
  const PaymentsTab::Header& h = tab_->header();
  name_->SetLabel(W(h.name));
  show_->SetValue(h.showChecked);
  download_->SetValue(h.downloadChecked);
  download_->Enable(h.downloadEnabled);
  minPayout_->ChangeValue(h.hasAccount ? W(FormatCurrencyAmount(tab_->line()->info.program.currency, h.minPayout, -1, false))
                                       : wxString());
  header_->Show(h.hasAccount);
  view_->Show(h.hasAccount);
  selectProgram_->Show(!h.hasAccount);
  header_->Layout();
  Layout();
}

// Runs on Enter and again when the focus leaves. The field is compared with the stored amount
// formatted exactly as ShowHeader does, so an untouched field is not parsed and stored again; the
// two format calls must stay alike. After either outcome the field is rewritten from the tab's
// header, which replaces refused text and brings accepted text into the standard form.
void TabPayoutPage::CommitMinPayout() {
  if (!tab_->line()) return;
  const std::string text = minPayout_->GetValue().utf8_string();
  const wxString stored = W(FormatCurrencyAmount(tab_->line()->info.program.currency, tab_->header().minPayout, -1, false));
  if (minPayout_->GetValue() == stored) return;
  if (!tab_->SetMinPayout(text))
    ShowNotAFigure(*dialogs_, text, true);
  minPayout_->ChangeValue(W(FormatCurrencyAmount(tab_->line()->info.program.currency, tab_->header().minPayout, -1, false)));
}

void TabPayoutPage::ShowGrid() { view_->RefreshFromSource(); }

// The enabled test is repeated here because the method is public and can be called without the
// menu. Marking payments keeps the rows and just repaints, while deleting changes the row count
// and needs ShowGrid.
void TabPayoutPage::RunCommand(int command) {
  const std::vector<int> selected = view_->SelectedRows();
  if (!tab_->IsCommandEnabled(command, selected)) return;
  switch (command) {
    case kCmdAddPayment:
      AddPayment();
      return;
    case kCmdPaymentsReceived:
    case kCmdPaymentsNotReceived:
      tab_->SetReceived(selected, command == kCmdPaymentsReceived);
      view_->RepaintCells();
      return;
    case kCmdDeletePayments:
      tab_->DeleteSelected(selected);
      ShowGrid();
      return;
    default:
      return;
  }
}

// The dialog has already saved the payment when ShowModal returns wxID_OK, so what remains is to
// tell the tab and redraw both header and grid. Any other result changes nothing here.
bool TabPayoutPage::AddPayment() {
  if (!tab_->line()) return false;
  const int today = GetTodayDay(GetSettingInt(host_.Settings(), kSettingHourOffset, -8));
  PaymentAddDialog dialog(this, host_.Database(), *tab_->line(), today, *dialogs_);
  if (dialog.ShowModal() != wxID_OK) return false;
  tab_->PaymentAdded();
  ShowHeader();
  ShowGrid();
  return true;
}

// ---- the new-payouts page ----

TabPayoutIncPage::TabPayoutIncPage(wxWindow* parent, TabPageHost& host, TabDialogs* dialogs)
    : wxPanel(parent, 23349) {
  // The pointer is kept in a local variable, not a member, because the tab is the one user of it
  // on this page.
  if (!dialogs) {
    ownDialogs_ = std::make_unique<WxTabDialogs>(this);
    dialogs = ownDialogs_.get();
  }
  tab_ = std::make_unique<NewPayoutsTab>(host, *dialogs);
  source_ = std::make_unique<PayoutGridSource>(tab_->grid());
  source_->widthScale = WidthScale(this);
  view_ = new CellGridView(this, *source_, false);
  view_->SetId(1051);
  view_->SetEditing(true);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(view_, 1, wxEXPAND);
  SetSizer(sizer);
  source_->onEdited = [this](int row, int logical, const std::string& text) {
    tab_->EditCell(row, logical, text);
    view_->RepaintCells();
  };
  source_->onToggled = [this](int row) {
    tab_->ToggleReceived(row);
    view_->RepaintCells();
  };
  view_->onContextMenu = [this](int, int, const wxPoint& at, bool header) {
    if (header) return;
    const std::vector<int> selected = view_->SelectedRows();
    wxMenu menu;
    for (int command : {kCmdPaymentsReceived, kCmdPaymentsNotReceived})
      menu.Append(MenuIdOf(command), W(LoadResString(command)))->Enable(tab_->IsCommandEnabled(command, selected));
    PopupMenu(&menu, ScreenToClient(view_->grid()->ClientToScreen(at)));
  };
  view_->onCopyKey = [this] { tab_->Copy(view_->SelectedRows()); };
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { RunCommand(CommandOfMenuId(e.GetId())); });
}

TabPayoutIncPage::~TabPayoutIncPage() = default;

void TabPayoutIncPage::RefreshPayouts() {
  if (tab_->Refresh()) ShowGrid();
}

void TabPayoutIncPage::ShowGrid() { view_->RefreshFromSource(); }

// Whatever passes the enabled test and is not kCmdPaymentsReceived counts as "not received", so a
// new command for this page needs its own branch here.
void TabPayoutIncPage::RunCommand(int command) {
  const std::vector<int> selected = view_->SelectedRows();
  if (!tab_->IsCommandEnabled(command, selected)) return;
  tab_->SetReceived(selected, command == kCmdPaymentsReceived);
  view_->RepaintCells();
}

// ---- the add-payment dialog ----

PaymentAddDialog::PaymentAddDialog(wxWindow* parent, CStatsData& db, const TabListLine& line, int today,
                                   TabDialogs& dialogs)
    : wxDialog(parent, 23347, W(LoadResString(kTextAddPayment)), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      model_(std::make_unique<PaymentAddModel>(db, line, today)),
      dialogs_(dialogs) {
  // Three columns: caption, field, symbol. Rows without a symbol must call none() to fill the
  // third cell, or the next caption would slide into it.
  auto* form = new wxFlexGridSizer(3, wxSize(8, 6));
  form->AddGrowableCol(1);
  auto label = [&](int text) {
    form->Add(new wxStaticText(this, wxID_ANY, W(LoadResString(text))), 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
  };
  auto none = [&] { form->AddSpacer(0); };

  label(kTextPaymentDate);
  payDate_ = new DateField(this, 1059, false);
  form->Add(payDate_, 0, wxEXPAND);
  none();
  label(kTextPeriodStart);
  start_ = new DateField(this, 1056, true);
  form->Add(start_, 0, wxEXPAND);
  none();
  label(kTextPeriodEnd);
  end_ = new DateField(this, 1057, true);
  form->Add(end_, 0, wxEXPAND);
  none();
  label(kTextCurrency);
  currency_ = new wxChoice(this, 1073);
  for (const PaymentAddModel::CurrencyChoice& c : model_->currencies()) currency_->Append(W(c.text));
  currency_->SetSelection(0);
  form->Add(currency_, 0, wxEXPAND);
  none();
  label(kTextPaymentFee);
  fee_ = new wxTextCtrl(this, 1050, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_RIGHT);
  form->Add(fee_, 0, wxEXPAND);
  feeSymbol_ = new wxStaticText(this, wxID_ANY, wxString());
  form->Add(feeSymbol_, 0, wxALIGN_CENTER_VERTICAL);
  label(kTextAmount);
  amount_ = new wxTextCtrl(this, 1058, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_RIGHT);
  form->Add(amount_, 0, wxEXPAND);
  amountSymbol_ = new wxStaticText(this, wxID_ANY, wxString());
  form->Add(amountSymbol_, 0, wxALIGN_CENTER_VERTICAL);
  label(kTextNotes);
  notes_ = new wxTextCtrl(this, 1055, wxString(), wxDefaultPosition, wxSize(-1, 60), wxTE_MULTILINE);
  form->Add(notes_, 1, wxEXPAND);
  none();
  // Rows count from 0, so 6 is the notes row; a row inserted above it must raise this number.
  form->AddGrowableRow(6);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(form, 1, wxEXPAND | wxALL, 12);
  sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizerAndFit(sizer);
  SetMinSize(GetSize());

  // The fields are filled from the model before the handlers below are attached, so the starting
  // values do not count as changes by the user.
  payDate_->SetDay(model_->payDate);
  start_->SetDay(model_->periodStart);
  end_->SetDay(model_->periodEnd);
  if (model_->fee) fee_->ChangeValue(W(MoneyText(*model_->fee)));
  ShowSymbols();
  ShowAmount();

  for (DateField* field : {payDate_, start_, end_})
    field->onRefused = [this](const std::string& message) { ShowRefusal(dialogs_, message); };
  payDate_->onChanged = [this](int day) { model_->payDate = day; };
  // The period dates feed the suggested amount, so they tell the model and show its result; the
  // payment date above does not.
  start_->onChanged = [this](int day) {
    model_->periodStart = day;
    model_->DatesOrFeeChanged();
    ShowAmount();
  };
  end_->onChanged = [this](int day) {
    model_->periodEnd = day;
    model_->DatesOrFeeChanged();
    ShowAmount();
  };
  // The list was filled in the order of currencies(), so the selected position indexes it
  // directly; -1 means nothing is selected.
  currency_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    const int i = currency_->GetSelection();
    if (i >= 0) model_->currencyChoice = model_->currencies().at(static_cast<std::size_t>(i)).data;
    ShowSymbols();
  });
  // Runs at each keystroke. Blank text clears the fee and a readable one is stored, and both
  // update the suggestion. Text that cannot be read yet leaves the last fee and amount alone
  // without a message; complaints wait for OK.
  fee_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    const std::string text = fee_->GetValue().utf8_string();
    if (text.find_first_not_of(" ") == std::string::npos) {
      model_->fee.reset();
    } else if (const std::optional<std::int64_t> v = ParseCurrencyInput(text, model_->CurrencySymbol())) {
      model_->fee = *v;
    } else {
      return;
    }
    model_->DatesOrFeeChanged();
    ShowAmount();
  });
  amount_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    // Any typing keeps the field as typed (no suggestion replaces it); OK reads it.
    const std::optional<std::int64_t> v = ParseCurrencyInput(amount_->GetValue().utf8_string(), model_->CurrencySymbol());
    // Called even when the text cannot be read, passing the old amount, so that the field still
    // counts as typed and ShowAmount leaves it alone.
    model_->AmountTyped(v.value_or(model_->amount));
  });
  // Other buttons are skipped on to wxDialog's own handling, which closes on Cancel. OK is not
  // skipped, since the default would close the dialog even when TryOk refuses.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    if (e.GetId() != wxID_OK) {
      e.Skip();
      return;
    }
    TryOk();
  });
}

PaymentAddDialog::~PaymentAddDialog() = default;

// ChangeValue sends no text event; SetValue would run the amount handler and mark the suggestion
// itself as typed, ending all later suggestions.
void PaymentAddDialog::ShowAmount() {
  if (!model_->amountTyped()) amount_->ChangeValue(W(MoneyText(model_->amount)));
}

void PaymentAddDialog::ShowSymbols() {
  const wxString symbol = W(model_->CurrencySymbol());
  feeSymbol_->SetLabel(symbol);
  amountSymbol_->SetLabel(symbol);
  Layout();
}

// The outer optional says whether the field was accepted, the inner one whether it holds a figure.
// A blank fee returns a set outer with an empty inner, a readable amount returns both set, and
// refused text returns nullopt after the message.
std::optional<std::optional<std::int64_t>> PaymentAddDialog::ReadMoneyField(wxTextCtrl* field, bool blankIsNone) {
  const std::string text = field->GetValue().utf8_string();
  const bool blank = text.find_first_not_of(" \t") == std::string::npos;
  if (blank && blankIsNone) return std::optional<std::int64_t>();
  // A blank field that gets here was required, so it takes the same refusal path as unreadable
  // text.
  const std::optional<std::int64_t> value = blank ? std::nullopt : ParseCurrencyInput(text, model_->CurrencySymbol());
  if (value) return value;
  ShowNotAFigure(dialogs_, text, true);
  field->SetFocus();
  field->SelectAll();
  return std::nullopt;
}

bool PaymentAddDialog::TryOk() {
  // A date that is refused has said why and has the focus.
  if (!payDate_->CommitText() || !start_->CommitText() || !end_->CommitText()) return false;
  // What the fields show is what is stored: both are read again here, whatever their
  // change events took.
  const auto fee = ReadMoneyField(fee_, true);
  if (!fee) return false;
  const auto amount = ReadMoneyField(amount_, false);
  if (!amount) return false;
  // The model is written after both fields were accepted, so a refused amount does not leave a new
  // fee behind. The double dereference relies on passing false above: a blank amount is refused,
  // so the inner value is set.
  model_->fee = *fee;
  model_->amount = **amount;
  model_->notes = notes_->GetValue().utf8_string();
  // Both failing results leave the dialog open with its fields intact; Failed shows no message
  // from here.
  switch (model_->Save()) {
    case PaymentAddModel::SaveResult::InvalidPeriod:
      dialogs_.ShowMessage(model_->InvalidPeriodText(), LoadResString(61207), TabDialogs::Icon::Error);
      return false;
    case PaymentAddModel::SaveResult::Failed:
      return false;
    case PaymentAddModel::SaveResult::Saved:
      break;
  }
  // EndModal is valid just for a dialog running modally, and TryOk is public, so it may be called
  // on one that was not opened with ShowModal.
  if (IsModal()) EndModal(wxID_OK);
  return true;
}
