#include "app/ui/Clipboard.h"

#include <wx/clipbrd.h>
#include <wx/log.h>

bool CopyTextToClipboard(const std::string& text) {
  wxLogNull quiet;
  wxClipboardLocker lock;
  if (!lock) return false;
  if (!wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.data(), text.size()))))
    return false;
  wxTheClipboard->Flush();  // keeps the text after we end where a manager runs
  return true;
}
