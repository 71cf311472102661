#pragma once
// CMailQueue: the main window's outgoing mail. Enqueue never blocks on the network: a
// worker thread, started when a mail is queued and none runs, sends the queued mails
// one after the other and ends when the queue is empty. Each mail is logged ("Sending
// email (<code>) {<subject>} <server's last reply>", never the password). A failed
// mail is dropped after its error was handed to the window (once, as owned text, on
// the worker: the handler must only pass it on to the UI thread, never wait for it);
// the worker then ends and the mails still queued go out with the worker that the next
// Enqueue starts. Nothing is retried.
//
// The server name is read for each mail; port, credentials and the TLS flag when a
// worker starts, so SetServer during a run takes effect with the next worker. The
// destructor drops the queued mails and waits for the one being sent.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/SmtpClient.h"

class CMailQueue {
 public:
  // Called on the worker with the error text of a failed mail.
  using ErrorHandler = std::function<void(std::string errorText)>;
  // The sending step (tests replace it); platform::SendMail by default.
  using Sender = std::function<platform::SmtpResult(const platform::SmtpSettings&,
                                                    const platform::MailMessage&)>;

  explicit CMailQueue(ErrorHandler onError, Sender sender = {});
  ~CMailQueue();
  CMailQueue(const CMailQueue&) = delete;
  CMailQueue& operator=(const CMailQueue&) = delete;

  void SetServer(std::string server, int port, std::string user, std::string password, bool ssl);
  // Queues a mail from `to` to `to` (the user mails himself); html empty: text only.
  // Returns 0.
  int Enqueue(const std::string& to, const std::string& subject, const std::string& body,
              const std::string& html = {});

  // For tests and the window's state: mails waiting (not the one being sent), and
  // whether a worker runs.
  std::size_t QueuedCount() const;
  bool WorkerRunning() const;
  // Waits until no worker runs.
  void WaitIdle();

 private:
  void Run();

  ErrorHandler onError_;
  Sender sender_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  platform::SmtpSettings smtp_;               // guarded by mutex_
  std::deque<platform::MailMessage> queue_;   // guarded by mutex_
  bool running_ = false;                      // guarded by mutex_
  std::thread worker_;                        // the last worker; joined before the next
};

// Setting 120-123 and 145 into the queue (at start-up and after the options).
class CStatInfoList;
void ApplyMailSettings(CMailQueue& queue, const CStatInfoList& settings);

// The window's answer to a mail failure: text 61246 filled with the error, in an error
// box (caption 61207) over the main window. UI thread only.
std::string MailErrorText(const std::string& error);
void ShowMailError(const std::string& error);
