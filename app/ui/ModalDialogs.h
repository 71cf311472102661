#pragma once
// The modal dialogs and message boxes open in the process (each one's ShowModal), and
// their end when SIGTERM cancels the work that shows them (a restore): CancelAll closes
// every one open in wx's modal loop with Cancel (the program's message boxes give their
// safe answer, WxMessageBoxes.h), every one shown afterwards answers Cancel at once, and
// the progress boxes open are cancelled. GTK's own message box runs a loop that only its
// buttons end, so the program's boxes are wx's. UI thread only; one object at a time.
#include <wx/modalhook.h>

#include <vector>

class ModalDialogs : public wxModalDialogHook {
 public:
  ModalDialogs() { Register(); }
  ~ModalDialogs() override { Unregister(); }
  ModalDialogs(const ModalDialogs&) = delete;
  ModalDialogs& operator=(const ModalDialogs&) = delete;

  int open() const { return static_cast<int>(open_.size()); }
  // Also after the first call: a progress box shown since then is cancelled too.
  void CancelAll();
  bool cancelling() const { return cancelling_; }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  std::vector<wxDialog*> open_;
  bool cancelling_ = false;
};
