#pragma once
// The program's message boxes: one service that the window build implements over
// wx's generic message box (and the clipboard), that tests script, and that a run without a
// display answers on standard error. Styles and answers are the usual message-box numbers,
// so callers state buttons and icons as the texts of the program do. Call from the UI
// thread only; workers hand their boxes over with the reactor's CallAfter. Work that may
// take long (reading large copies) runs through the service too, with a progress box.
#include <functional>
#include <string>

// Buttons (low nibble) and icons of a box.
enum MessageBoxStyle : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};
// The button chosen.
enum MessageBoxAnswer : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

inline constexpr int kCaptionError = 61207;     // "Error"
inline constexpr int kCaptionWarning = 61208;   // "Warning"
inline constexpr int kTextDatabaseError = 61225;
inline constexpr int kCaptionProgram = 128;     // "Zembo Stats"

// Work tells how far it got (0 to 1), from its own thread; false asks it to stop.
using WorkProgress = std::function<bool(double done)>;

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // A modal box over the main window; an empty caption shows none. Returns the answer.
  virtual int ShowMessageBox(const std::string& caption, const std::string& text,
                             unsigned style) = 0;
  virtual void CopyToClipboard(const std::string& text) = 0;
  // Runs work on a thread of its own; once it takes longer than a moment a box with
  // `text` shows how far it got and offers Cancel, and the windows go on answering
  // meanwhile. False when the user cancelled (work was asked to stop and has ended).
  // This default runs work on the calling thread, to its end.
  virtual bool RunWork(const std::string& text, const std::function<void(const WorkProgress&)>& work);
};

// The service in use; null restores the default, which writes the box to standard
// error and answers with the safe button: OK for MB_OK, else No or Cancel.
void SetMessageBoxService(MessageBoxService* service);
MessageBoxService& GetMessageBoxService();

// The default answer of a box style without a user.
int DefaultAnswer(unsigned style);

int ShowMessageBox(const std::string& caption, const std::string& text, unsigned style);
// Caption from the string table (0: no caption).
int ShowMessage(const std::string& text, int captionId, unsigned style);
// Text and caption from the string table (caption 0: no caption).
int ShowMessageRes(int textId, int captionId, unsigned style);
// The service's RunWork.
bool RunWork(const std::string& text, const std::function<void(const WorkProgress&)>& work);
