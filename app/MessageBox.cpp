/*
 * Routes message boxes and long work to one replaceable service. The ShowMessage helpers fetch
 * texts from the string table and end in ShowMessageBox, which asks GetMessageBoxService for the
 * service of the moment. The pointer is not owned: a service must be replaced or unset with null
 * before it is destroyed.
 */
#include "app/MessageBox.h"

#include <atomic>
#include <iostream>

#include "db/ResString.h"

namespace {

class StderrBoxes : public MessageBoxService {
 public:
  int ShowMessageBox(const std::string& caption, const std::string& text,
                     unsigned style) override {
    std::cerr << (caption.empty() ? std::string() : caption + ": ") << text << '\n';
    return DefaultAnswer(style);
  }
  void CopyToClipboard(const std::string&) override {}
};

StderrBoxes g_default;
std::atomic<MessageBoxService*> g_service{nullptr};

}  // namespace

void SetMessageBoxService(MessageBoxService* service) { g_service.store(service); }

MessageBoxService& GetMessageBoxService() {
  MessageBoxService* s = g_service.load();
  return s ? *s : g_default;
}

int DefaultAnswer(unsigned style) {
  // The mask drops the icon bits: MB_YESNO | MB_ICONWARNING is 0x34, which leaves 0x4 and gives
  // IDNO. MB_YESNOCANCEL falls to the default.
  switch (style & 0xF) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

int ShowMessageBox(const std::string& caption, const std::string& text, unsigned style) {
  return GetMessageBoxService().ShowMessageBox(caption, text, style);
}

int ShowMessage(const std::string& text, int captionId, unsigned style) {
  return ShowMessageBox(captionId ? LoadResString(captionId) : std::string(), text, style);
}

int ShowMessageRes(int textId, int captionId, unsigned style) {
  return ShowMessage(LoadResString(textId), captionId, style);
}

bool MessageBoxService::RunWork(const std::string&, const std::function<void(const WorkProgress&)>& work) {
  // The progress callback answers true each time, so work gets no request to stop here.
  work([](double) { return true; });
  return true;
}

bool RunWork(const std::string& text, const std::function<void(const WorkProgress&)>& work) {
  return GetMessageBoxService().RunWork(text, work);
}
