#include "downloadwindow/CommandChannel.h"

#include <optional>

#include "download/Failures.h"

namespace dlwin {

using browser::CdpError;
using browser::CdpReply;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

CommandReply ReadCommandReply(std::string_view text) {
  CommandReply out;
  try {
    const json root = json::parse(text);
    const json& r = root.at("r");
    if (!r.is_object()) throw std::runtime_error("\"r\" is not an object");
    out.result.code = r.at("err").get<int>();
    if (const auto msg = r.find("msg"); msg != r.end() && msg->is_string()) {
      out.result.text = msg->get<std::string>();
    }
    if (const auto d = root.find("d"); d != root.end()) out.data = *d;
  } catch (const std::exception& e) {
    out.result = BrowserResult::FromException(e);
    out.data = json();
  }
  return out;
}

CommandChannel::CommandChannel(browser::CdpClient& client, const browser::FrameRegistry& frames,
                               browser::PageCommands& commands, std::chrono::milliseconds budget)
    : client_(client), frames_(frames), commands_(commands), budget_(budget) {}

void CommandChannel::RendererGone(const std::string& mainUrl) {
  {
    std::lock_guard lock(mutex_);
    if (gate_.IsClosed()) return;
    goneUrl_ = mainUrl;
  }
  gate_.Close();
}

json CommandChannel::Call(std::string_view method, json params, std::string_view session) {
  try {
    return gate_.Call(client_, method, std::move(params), session, deadline_);
  } catch (const CdpError& e) {
    if (e.kind() == CdpError::Kind::Timeout && !timedOut_) {
      // A page script may still run (a program's endless script): stop it, so the page
      // answers the next command.
      client_.Post("Runtime.terminateExecution", json::object(), session);
      timedOut_ = true;
    }
    if (e.kind() == CdpError::Kind::Closed) lost_ = true;
    throw;
  }
}

void CommandChannel::Send(std::string_view method, json params, std::string_view session) {
  if (gone()) return;
  try {
    client_.Post(method, std::move(params), session);
  } catch (...) {
  }
}

BrowserResult CommandChannel::Forward(int code, const std::string& argument,
                                      const std::string& frameId) {
  data_ = json();
  if (gone()) return {-49, {}};
  deadline_ = Clock::now() + budget_;
  timedOut_ = false;
  lost_ = false;
  std::string text;
  std::optional<BrowserResult> thrown;
  try {
    text = commands_.Run(code, argument, frameId, *this);
  } catch (const std::exception& e) {
    thrown = BrowserResult::FromException(e);
  }
  if (lost_ || (gone() && (thrown || timedOut_))) {
    std::lock_guard lock(mutex_);
    return {-49, goneUrl_.empty() ? frames_.MainFrameUrl() : goneUrl_};
  }
  if (timedOut_) {
    return {kPageTimeoutCode,
            PageTimeoutText(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(budget_).count()))};
  }
  if (thrown) return *thrown;
  CommandReply reply = ReadCommandReply(text);
  data_ = std::move(reply.data);
  return reply.result;
}

}  // namespace dlwin
