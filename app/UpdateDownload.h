#pragma once
// The download of the program and definitions update: one call to the maker's update
// service ("php/auth/auth.php?" with the mode and the program version as the query,
// the user's service account as HTTP Basic authentication), run on a worker thread.
//
// The answer's body is lines of UTF-8 text; the first line is the answer code:
//   "1" a line with the byte count n (>= 1), n bytes of the file, a line of extra text
//       (the exchange rates of new definitions), and a line with the Base64 Ed25519
//       signature of UpdateSignedMessage; "2" a message line (information); "5" an error
//       line; "6" nothing ("You already have the latest update"); "7" nothing (an upgrade
//       of the program is required). Anything else is a failure.
// A file is written (0600, the program's updater 0700, never through a link) only
// after its signature verified under the configured public key; without a key every
// file is refused. Nothing unverified ever reaches the disk.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/ServiceRequest.h"

enum UpdateMode : int { kUpdateDefinitions = 2, kUpdateProgram = 3 };

inline constexpr char kDefinitionsDownload[] = "ddata.tmp";
inline constexpr char kProgramDownload[] = "zembo-up.exe";

// "zembostats-update-v1\n" + mode digit + "\n" + extra + "\n" + the file's bytes.
std::string UpdateSignedMessage(int mode, std::string_view extra, std::string_view file);
// True when signatureBase64 is a valid Ed25519 signature of UpdateSignedMessage under
// the public key (64 hex digits); false for an empty or malformed key or signature.
bool VerifyUpdateSignature(std::string_view publicKeyHex, int mode, std::string_view extra,
                           std::string_view file, std::string_view signatureBase64);

struct UpdateAnswer {
  bool success = false;
  int answer = 0;       // the answer code; 0 after an error
  std::string message;  // shown to the user (URL-encoded as the service sends it)
  std::string extra;    // answer 1: the line after the file
};

// Reads a complete answer; for answer 1 verifies the file and writes it to `file`.
UpdateAnswer ProcessUpdateAnswer(std::string_view body, int mode, const std::filesystem::path& file,
                                 std::string_view publicKeyHex);

// The query of a request: "a=<mode>&pv=<program version>".
std::string UpdateQuery(int mode);
// "Authorization: Basic <Base64 of login:password>"; empty without a login.
std::string UpdateAuthHeader(const ServiceAccount& service);

// The box at the end of a download: (text, style); an empty text shows none. A failure
// without a message says "Error"; messages are URL-decoded.
struct UpdateBox {
  std::string text;
  unsigned style = 0;
};
UpdateBox UpdateResultBox(const UpdateAnswer& answer);

// The worker of the progress dialog: one run per object.
class UpdateDownload {
 public:
  struct Request {
    ServiceAccount service;
    int mode = kUpdateDefinitions;
    std::filesystem::path file;  // where a verified file goes
    std::string publicKeyHex;
  };
  // Bytes received and expected (0 while unknown), at most every 20 ms; on the worker.
  using Progress = std::function<void(std::int64_t received, std::int64_t total)>;
  // On the worker, after the run; it should only queue the news.
  using Done = std::function<void()>;

  UpdateDownload() = default;
  ~UpdateDownload();  // cancels and waits
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;

  void Start(Request request, Progress progress, Done done);
  // Ends a transfer soon (the answer is then a failure) and waits for the worker.
  void Cancel();
  void Wait();
  // Read after Done.
  UpdateAnswer result() const;

 private:
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  UpdateAnswer result_;
};
