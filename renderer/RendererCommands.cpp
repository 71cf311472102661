#include "renderer/RendererCommands.h"

#include <stdexcept>

#include "db/TextUtil.h"
#include "platform/Paths.h"
#include "renderer/Replies.h"
#include "renderer/PageCommandSet.h"

namespace renderer {

using nlohmann::json;

ZemboBrowserCefRenderer::ZemboBrowserCefRenderer(std::string helperScript, std::vector<std::string> secrets)
    : helper_(std::move(helperScript)), mask_(secrets) {}

std::int32_t ZemboBrowserCefRenderer::Generation(int ahead) const {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(mark_generation_) + static_cast<std::uint32_t>(ahead));
}

BrowserResult ZemboBrowserCefRenderer::ResetSelection() {
  mark_generation_ = Generation(1);
  return {0, {}};
}

BrowserResult ZemboBrowserCefRenderer::ReplyTextTriples(const std::vector<TextTriple>& items) {
  if (items.empty()) return {-1, {}};
  reply_data_ = FlatTriples(items);
  return {0, {}};
}

BrowserResult ZemboBrowserCefRenderer::NotAvailable() const { throw std::logic_error(""); }

BrowserResult ZemboBrowserCefRenderer::NextTableRow(const std::string&, const std::string& frameId,
                                                    browser::PageChannel& page) {
  PageScope scope(page, frameId, helper_);
  scope.Value("zbCurrent", json::array({Generation(), "table", nullptr}));
  return {-1, {}};
}

std::string ZemboBrowserCefRenderer::Run(int code, const std::string& argument, const std::string& frameId,
                                         browser::PageChannel& page) {
  reply_data_.reset();
  BrowserResult result;
  try {
    result = Dispatch(code, argument, frameId, page);
  } catch (const std::exception& e) {
    result = BrowserResult::FromException(e);
  }
  return ReplyText(result, reply_data_);
}

BrowserResult ZemboBrowserCefRenderer::Dispatch(int code, const std::string& argument, const std::string& frameId,
                                                browser::PageChannel& page) {
  switch (code) {
    case -3: {
      return Snapshot(page);
    }
    case -2: {
      SpanTable table;
      BrowserResult r = GetTable(table, argument, frameId, page);
      if (r.code == 0) reply_data_ = table.ToJson();
      return r;
    }
    case -1: {
      std::string text;
      BrowserResult r = GetText(text, argument, frameId, page);
      if (r.code == 0) reply_data_ = text;
      return r;
    }
    case 1: return SelectFrame(argument, page);
    case 2: return SelectForm(argument, frameId, page);
    case 3: return FillForm(argument, frameId, page);
    case 4: return AddHiddenInput(argument, frameId, page);
    case 5: return SubmitForm(argument, frameId, page);
    case 6: return ClickLink(argument, frameId, page);
    case 9: return SelectOption(argument, frameId, page);
    case 19: return ResetSelection();
    case 21: return ClickElement(argument, frameId, page);
    case 23: return CollectLinks(argument, frameId, page);
    case 24: return FindText(argument, frameId, page);
    case 25: return MoveTextCursor(argument, frameId, page);
    case 31: return SelectElement(argument, frameId, page);
    default: throw std::logic_error("UCMD");
  }
}

}  // namespace renderer

std::unique_ptr<browser::PageCommands> MakeRendererPageCommands(renderer::RendererOptions options) {
  const auto path = platform::ResourceDir() / "page-helper.js";
  std::string helper;
  if (ReadFileToString(helper, path.string()) != 0) {
    throw std::runtime_error("the page-helper script cannot be read: " + path.string());
  }
  return std::make_unique<renderer::ZemboBrowserCefRenderer>(std::move(helper), std::move(options.secrets));
}
