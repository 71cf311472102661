#pragma once
// The command channel between the browser object and the page commands: one command
// at a time, a total budget per command (30 s), and the renderer's end.
//
//   Forward(code, argument, frame) runs the page command and reads its "result" text:
//   the command's code and text ("r": "err", "msg"), its reply data ("d") kept for the
//   caller's continuation. Text that is not such a JSON object gives -1 with the
//   parser's message. When the budget runs out while the command waits for the page
//   the result is -11 "the page did not answer within 30 seconds" (a script still
//   running in that session is terminated, so the page answers the next command); when the renderer goes meanwhile, -49 with the
//   main frame's URL; once it has gone, every command answers -49 at once. Every
//   DevTools reply belongs to its own call, so an answer that comes after its command
//   ended is dropped.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/CallGate.h"
#include "browser/CdpClient.h"
#include "browser/PageCommands.h"
#include "download/BrowserRecords.h"

namespace dlwin {

using browser::CallGate;

struct CommandReply {
  BrowserResult result{-12, {}};
  nlohmann::json data;  // "d"; null when the reply had none
};

// Reads a "result" text; malformed text gives -1 with the parser's or converter's
// message.
CommandReply ReadCommandReply(std::string_view text);

class CommandChannel final : public browser::PageChannel {
 public:
  CommandChannel(browser::CdpClient& client, const browser::FrameRegistry& frames,
                 browser::PageCommands& commands, std::chrono::milliseconds budget);

  // Runs one command on the frame (job thread).
  BrowserResult Forward(int code, const std::string& argument, const std::string& frameId);
  // The reply data of the last command.
  const nlohmann::json& data() const { return data_; }

  // The page's renderer has ended (or the browser is gone); mainUrl is reported by the
  // command that waits now. Any thread; only the first call counts.
  void RendererGone(const std::string& mainUrl);
  bool gone() const { return gate_.IsClosed(); }

  // PageChannel, for the running command.
  const browser::FrameRegistry& frames() const override { return frames_; }
  nlohmann::json Call(std::string_view method, nlohmann::json params,
                      std::string_view session) override;
  void Send(std::string_view method, nlohmann::json params, std::string_view session) override;

 private:
  browser::CdpClient& client_;
  const browser::FrameRegistry& frames_;
  browser::PageCommands& commands_;
  const std::chrono::milliseconds budget_;
  CallGate gate_;

  // The running command (job thread only).
  std::chrono::steady_clock::time_point deadline_{};
  bool timedOut_ = false;
  bool lost_ = false;
  nlohmann::json data_;

  mutable std::mutex mutex_;
  std::string goneUrl_;
};

}  // namespace dlwin
