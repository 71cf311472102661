#pragma once
// The message-box service over wx's generic message box: the box is modal over the active top
// window (or the main window), its buttons and icon follow the style, and the answer
// comes back as IDOK/IDCANCEL/IDYES/IDNO. "\r\n" in texts shows as a line break. Long
// work runs on a thread of its own; after 400 ms a wxProgressDialog (modal over the
// program, with Cancel) shows how far it got, and the windows repaint while it runs.
#include <wx/window.h>

#include "app/MessageBox.h"

class WxMessageBoxes : public MessageBoxService {
 public:
  int ShowMessageBox(const std::string& caption, const std::string& text, unsigned style) override;
  void CopyToClipboard(const std::string& text) override;
  bool RunWork(const std::string& text, const std::function<void(const WorkProgress&)>& work) override;
};

// The wx style bits for a message-box style (buttons and icon).
long WxStyleOf(unsigned style);
// The message-box answer for a wx dialog result.
int AnswerOf(int wxResult);
