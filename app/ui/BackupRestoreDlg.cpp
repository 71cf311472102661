#include "app/ui/BackupRestoreDlg.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <wx/arrstr.h>
#include <wx/filefn.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "app/BackupRestore.h"
#include "app/MessageBox.h"
#include "db/ResString.h"

namespace {

constexpr int kTextReplaceExisting = 61360;
constexpr const char* kBackupWildcard = "Zembo Stats Data (*.db)|*.db|All Files (*.*)|*.*";
// The restore's filters. "*.db" but stats.db, which is the database in place.
constexpr const char* kCopiesWildcard =
    "Zembo Stats Data (*.db)|[!s]*.db;s[!t]*.db;st[!a]*.db;sta[!t]*.db;stat[!s]*.db;stats?*.db;s.db;st.db;sta.db;stat.db";
constexpr const char* kDailyWildcard =
    "Daily backups and replaced databases (stats.*.bak, stats.replaced-*.db)|stats.*.bak;stats.replaced-*.db";

// The pattern of the filter at `index` of a wildcard ("Name|pattern|Name|pattern").
std::string FilterPattern(const std::string& wildcard, int index) {
  wxArrayString parts = wxSplit(wxString::FromUTF8(wildcard), '|', '\0');
  const std::size_t at = static_cast<std::size_t>(std::max(index, 0)) * 2 + 1;
  return at < parts.size() ? parts[at].utf8_string() : std::string();
}

constexpr std::size_t kPreviewColumns = 64;
constexpr int kPreviewLines = 4;

// Breaks text into lines of about `width` characters at its spaces.
wxString Wrapped(const std::string& text, std::size_t width = kPreviewColumns) {
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && line >= width) {
      out += '\n';
      line = 0;
      continue;
    }
    out += text[i];
    line = text[i] == '\n' ? 0 : line + 1;
  }
  return wxString::FromUTF8(out);
}

// Below the open dialog's list: what the selected file holds. A change of the selection
// (the dialog updates its extra control's UI then) starts a read on a thread of its own,
// one at a time; a timer shows the words once read.
class CopyPreview : public wxPanel {
 public:
  CopyPreview(wxWindow* dialog, RestoreFileDialog& owner) : wxPanel(dialog), owner_(owner), timer_(this) {
    // Room for the words from the start: the dialog sizes its extra control once.
    const wxSize room(static_cast<int>(kPreviewColumns + 4) * GetCharWidth(), kPreviewLines * GetCharHeight());
    text_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, room, wxST_NO_AUTORESIZE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text_, 1, wxEXPAND | wxALL, 4);
    SetSizerAndFit(sizer);
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) { Look(); });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Look(); });
    timer_.Start(100);
  }
  ~CopyPreview() override {
    timer_.Stop();
    if (reader_.joinable()) reader_.join();
  }

 private:
  void Look() {
    const std::string selected = owner_.GetCurrentlySelectedFilename().utf8_string();
    if (reading_) return;
    if (reader_.joinable()) {
      reader_.join();
      std::lock_guard<std::mutex> lock(mutex_);
      if (readFor_ == selected) Show(read_);
    }
    if (selected == readFor_) return;
    readFor_ = selected;
    reading_ = true;
    reader_ = std::thread([this, selected, context = owner_.context(), key = owner_.key(), seen = owner_.seen()] {
      std::string words = RestoreChoiceWords(selected, context, key, seen);
      std::lock_guard<std::mutex> lock(mutex_);
      read_ = std::move(words);
      reading_ = false;
    });
  }
  void Show(const std::string& words) {
    if (words == owner_.previewText()) return;
    owner_.SetPreviewText(words);
    text_->SetLabel(Wrapped(words));
    Layout();
  }

  RestoreFileDialog& owner_;
  wxStaticText* text_ = nullptr;
  wxTimer timer_;
  std::thread reader_;
  std::atomic<bool> reading_{false};
  std::mutex mutex_;
  std::string read_;     // the words the last read gave
  std::string readFor_;  // the path read last
};

wxWindow* MakeCopyPreview(wxWindow* dialog) {
  auto* owner = dynamic_cast<RestoreFileDialog*>(dialog);
  return owner ? new CopyPreview(dialog, *owner) : nullptr;
}

}  // namespace

RestoreFileDialog::RestoreFileDialog(wxWindow* parent, const std::string& folder, const std::string& name,
                                     const std::string& wildcard, DatabaseReplaceContext context, std::string key,
                                     KeptCopiesSeen seen)
    : wxFileDialog(parent, wxEmptyString, wxString::FromUTF8(folder), wxString::FromUTF8(name),
                   wxString::FromUTF8(wildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST),
      context_(std::move(context)),
      key_(std::move(key)),
      seen_(std::move(seen)) {
  SetExtraControlCreator(MakeCopyPreview);
}

std::string ChooseBackupPath(wxWindow* parent, const std::string& folder) {
  wxFileDialog dialog(parent, wxEmptyString, wxString::FromUTF8(folder), "zbbackup.db", kBackupWildcard,
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return {};
  const std::string typed = dialog.GetPath().utf8_string();
  const std::string path = WithFilterExtension(typed, FilterPattern(kBackupWildcard, dialog.GetFilterIndex()), ".db");
  // The dialog asked about the name typed; a file under the name with its extension is
  // asked about here.
  if (path != typed && wxFileExists(wxString::FromUTF8(path)) &&
      ShowMessage(FormatResString(kTextReplaceExisting, {path}), 0, MB_YESNO | MB_ICONWARNING) != IDYES)
    return {};
  return path;
}

std::string RestoreWildcard() { return std::string(kDailyWildcard) + "|" + kCopiesWildcard; }

std::optional<RestoreResult> RestoreStatsCommand(wxWindow* parent, const DatabaseReplaceContext& context,
                                                const std::string& key, bool fromMenu, const ChooseFile& choose,
                                                const KeptCopiesSeen& seen, const std::function<bool()>& chosenHook) {
  // The daily copies and the databases restores replaced lie in the data folder; the
  // dialog starts there and lists them first (a new user has no other copy), with the
  // copy the start led to selected when the restore is the one offered at start-up. The question comes once the chosen
  // copy is ready: it says what the copy holds.
  const std::string name = fromMenu ? "zbbackup.db" : seen.lead;
  const std::string wildcard = RestoreWildcard();
  std::string chosen;
  if (choose) {
    chosen = choose("", context.folder, name, wildcard);
  } else {
    RestoreFileDialog dialog(parent, context.folder, name, wildcard, context, key, seen);
    if (dialog.ShowModal() == wxID_OK) chosen = dialog.GetPath().utf8_string();
  }
  if (chosen.empty()) return std::nullopt;
  if (chosenHook && !chosenHook()) return RestoreResult::kDeclined;
  // The key file is the user's own: the dialog starts in the home folder, not wherever
  // the program was started from.
  auto askKeyFile = [&] {
    const std::string message = LoadResString(kTextAskKeyFile);
    const std::string home = wxGetHomeDir().utf8_string();
    const std::string keys = "Key files (*.key)|*.key|All files (*)|*";
    if (choose) return choose(message, home, "stats.key", keys);
    wxFileDialog dialog(parent, wxString::FromUTF8(message), wxString::FromUTF8(home), "stats.key",
                        wxString::FromUTF8(keys), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath().utf8_string() : std::string();
  };
  return RestoreStats(context, key, chosen, askKeyFile, true);
}
