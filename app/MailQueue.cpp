/*
 * Sends queued mails one at a time on a background thread. Enqueue adds a mail and starts Run when
 * running_ is false; Run takes mails from the front until the queue is empty or one fails, and
 * clears running_ under the mutex as it ends. That flag, not worker_, tells whether a thread still
 * takes mails, because a finished thread stays in worker_ until it is joined.
 */
#include "app/MailQueue.h"

#include "app/LogFile.h"
#include "app/MessageBox.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "reports/Formatting.h"

CMailQueue::CMailQueue(ErrorHandler onError, Sender sender)
    : onError_(std::move(onError)), sender_(std::move(sender)) {
  if (!sender_) {
    sender_ = [](const platform::SmtpSettings& smtp, const platform::MailMessage& message) {
      return platform::SendMail(smtp, message);
    };
  }
}

// Emptying the queue makes Run stop at its next look. The join is outside the lock because Run
// needs the mutex to see that and end.
CMailQueue::~CMailQueue() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  if (worker_.joinable()) worker_.join();
}

void CMailQueue::SetServer(std::string server, int port, std::string user, std::string password, bool ssl) {
  std::lock_guard lock(mutex_);
  smtp_.server = std::move(server);
  smtp_.port = port;
  smtp_.user = std::move(user);
  smtp_.password = std::move(password);
  smtp_.secure = ssl;
}

int CMailQueue::Enqueue(const std::string& to, const std::string& subject, const std::string& body,
                        const std::string& html) {
  platform::MailMessage message;
  message.from = to;
  message.to = to;
  message.subject = subject;
  message.body = body;
  message.html = html;
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(message));
  // Run tests the queue under this same mutex before it clears running_, so it cannot end as idle
  // without seeing the mail just added.
  if (running_) return 0;
  // A worker that has ended (running_ cleared) is at most leaving its function.
  std::thread previous = std::move(worker_);
  running_ = true;
  try {
    worker_ = std::thread(&CMailQueue::Run, this);
  } catch (const std::system_error&) {
    running_ = false;  // no thread now: the mail waits for the next Enqueue
  }
  lock.unlock();
  if (previous.joinable()) previous.join();
  return 0;
}

std::size_t CMailQueue::QueuedCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool CMailQueue::WorkerRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void CMailQueue::WaitIdle() {
  std::unique_lock lock(mutex_);
  // This also holds after a failed mail, when QueuedCount can still be above 0.
  idle_.wait(lock, [this] { return !running_; });
}

void CMailQueue::Run() {
  platform::SmtpSettings smtp;
  {
    std::lock_guard lock(mutex_);
    smtp = smtp_;
  }
  for (;;) {
    platform::MailMessage message;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        running_ = false;
        idle_.notify_all();
        return;
      }
      message = std::move(queue_.front());
      queue_.pop_front();
      smtp.server = smtp_.server;
    }
    // No lock is held while sending, so Enqueue, SetServer and QueuedCount can take the mutex
    // meanwhile.
    const platform::SmtpResult r = sender_(smtp, message);
    WriteLog("Sending email (" + std::to_string(r.code) + ") {" + message.subject + "} " + r.lastReply);
    if (!r.ok()) {
      // running_ is still true here, so a handler that called WaitIdle would wait for its own
      // thread.
      if (onError_) onError_(r.errorText);
      std::lock_guard lock(mutex_);
      running_ = false;
      idle_.notify_all();
      return;
    }
  }
}

void ApplyMailSettings(CMailQueue& queue, const CStatInfoList& settings) {
  queue.SetServer(GetSettingText(settings, 120), GetSettingInt(settings, 121, 25), GetSettingText(settings, 122),
                  GetSettingText(settings, 123), GetSettingInt(settings, 145, 0) != 0);
}

std::string MailErrorText(const std::string& error) {
  return FormatTextArgs(LoadResString(61246), {error});
}

void ShowMailError(const std::string& error) {
  ShowMessage(MailErrorText(error), kCaptionError, MB_ICONERROR);
}
