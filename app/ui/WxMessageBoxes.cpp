#include "app/ui/WxMessageBoxes.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/progdlg.h>
#include <wx/textwrapper.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "db/ResString.h"

#include "app/ui/Clipboard.h"

namespace {

wxWindow* BoxParent() {
  wxWindow* active = wxGetActiveWindow();
  if (active) active = wxGetTopLevelParent(active);
  if (active && active->IsShown()) return active;
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  return top && top->IsShown() ? top : nullptr;
}

// The text with its lines broken at spaces so that none is wider than a box's text.
wxString WrappedForBox(wxWindow& box, const wxString& text) {
  struct Wrapper : wxTextWrapper {
    wxString out;
    void OnOutputLine(const wxString& line) override { out += line; }
    void OnNewLine() override { out += '\n'; }
  } wrapper;
  wrapper.Wrap(&box, text, box.FromDIP(600));
  return wrapper.out;
}

}  // namespace

long WxStyleOf(unsigned style) {
  long s = 0;
  switch (style & 0xF) {
    case MB_OKCANCEL: s = wxOK | wxCANCEL; break;
    case MB_YESNOCANCEL: s = wxYES_NO | wxCANCEL; break;
    case MB_YESNO: s = wxYES_NO; break;
    default: s = wxOK; break;
  }
  switch (style & 0xF0) {
    case MB_ICONERROR: s |= wxICON_ERROR; break;
    case MB_ICONQUESTION: s |= wxICON_QUESTION; break;
    case MB_ICONWARNING: s |= wxICON_WARNING; break;
    case MB_ICONINFORMATION: s |= wxICON_INFORMATION; break;
    default: break;
  }
  return s;
}

int AnswerOf(int wxResult) {
  switch (wxResult) {
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    case wxID_OK: return IDOK;
    default: return IDCANCEL;
  }
}

int WxMessageBoxes::ShowMessageBox(const std::string& caption, const std::string& text,
                                   unsigned style) {
  wxString message = wxString::FromUTF8(text);
  message.Replace("\r\n", "\n");
  message.Replace("\r", "\n");
  // wx's own box, not GTK's: a box of wx's modal loop can be ended from the program (a
  // SIGTERM during a restore answers its boxes with Cancel, app/ui/ModalDialogs.h). It
  // does not break long lines itself: they are broken at spaces to a width a box has.
  wxGenericMessageDialog box(BoxParent(), wxString(), wxString::FromUTF8(caption), WxStyleOf(style));
  box.SetMessage(WrappedForBox(box, message));
  const int result = AnswerOf(box.ShowModal());
  // A box closed with its window button answers like its safe button.
  if (result == IDCANCEL && (style & 0xF) == MB_YESNO) return IDNO;
  if (result == IDCANCEL && (style & 0xF) == MB_OK) return IDOK;
  return result;
}

void WxMessageBoxes::CopyToClipboard(const std::string& text) { CopyTextToClipboard(text); }

bool WxMessageBoxes::RunWork(const std::string& text, const std::function<void(const WorkProgress&)>& work) {
  constexpr int kRange = 1000;
  std::atomic<int> done{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work([&](double share) {
        done = std::clamp(static_cast<int>(share * kRange), 0, kRange - 1);
        return !cancel;
      });
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<wxProgressDialog> box;
  while (!finished) {
    if (!box && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(400)) {
      box = std::make_unique<wxProgressDialog>(wxString::FromUTF8(LoadResString(kCaptionProgram)),
                                               wxString::FromUTF8(text), kRange, BoxParent(),
                                               wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_AUTO_HIDE);
    }
    // Update lets the windows repaint and the box take its Cancel.
    if (box && !box->Update(done)) cancel = true;
    wxMilliSleep(50);
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return !cancel;
}
