#pragma once
// The message-box service over wxMessageDialog: the box is modal over the active top
// window (or the main window), its buttons and icon follow the style, and the answer
// comes back as IDOK/IDCANCEL/IDYES/IDNO. "\r\n" in texts shows as a line break.
#include <wx/window.h>

#include "app/MessageBox.h"

class WxMessageBoxes : public MessageBoxService {
 public:
  int ShowMessageBox(const std::string& caption, const std::string& text, unsigned style) override;
  void CopyToClipboard(const std::string& text) override;
};

// The wx style bits for a message-box style (buttons and icon).
long WxStyleOf(unsigned style);
// The message-box answer for a wx dialog result.
int AnswerOf(int wxResult);
