#include "app/UpdateDownload.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include "app/AboutInfo.h"
#include "app/MessageBox.h"
#include "db/Base64.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/TextUtil.h"
#include "download/TextFields.h"

namespace {

constexpr int kStringLatest = 61211;     // "You already have the latest update"
constexpr int kStringUnsigned = 24602;   // the file is not signed by the maker
constexpr int kStringNoKey = 24601;      // no signing key is configured

bool HexToBytes(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// Splits off one line (up to LF, a CR before it dropped); false at the end of the body.
bool NextLine(std::string_view& body, std::string& line) {
  if (body.empty()) return false;
  std::size_t end = body.find('\n');
  std::string_view l = body.substr(0, end);
  body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  line.assign(l);
  return true;
}

// Writes the whole file through a new descriptor (never through a link).
int WriteWholeFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = 0;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(path.c_str());
  return error;
}

}  // namespace

std::string UpdateSignedMessage(int mode, std::string_view extra, std::string_view file) {
  std::string message = "zembostats-update-v1\n" + std::to_string(mode) + "\n";
  message.append(extra);
  message += '\n';
  message.append(file);
  return message;
}

bool VerifyUpdateSignature(std::string_view publicKeyHex, int mode, std::string_view extra,
                           std::string_view file, std::string_view signatureBase64) {
  std::vector<unsigned char> key;
  if (publicKeyHex.size() != 64 || !HexToBytes(publicKeyHex, key)) return false;
  const std::string sigText(signatureBase64);
  unsigned char sig[128];
  std::size_t sigSize = sizeof sig;
  if (!CBase64::Decode(sigText.c_str(), sig, &sigSize) || sigSize != 64) return false;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  const std::string message = UpdateSignedMessage(mode, extra, file);
  return EVP_DigestVerify(ctx.get(), sig, sigSize, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

UpdateAnswer ProcessUpdateAnswer(std::string_view body, int mode, const std::filesystem::path& file,
                                 std::string_view publicKeyHex) {
  UpdateAnswer a;
  std::string line;
  if (!NextLine(body, line)) return a;
  a.answer = ParseIntPrefix(line);
  switch (a.answer) {
    case 1: {
      std::string countLine;
      const std::int64_t n = NextLine(body, countLine) ? ParseInt64Prefix(countLine) : 0;
      if (n < 1 || static_cast<std::uint64_t>(n) > body.size()) return a;  // short: a failure
      const std::string_view bytes = body.substr(0, static_cast<std::size_t>(n));
      body.remove_prefix(static_cast<std::size_t>(n));
      std::string signature;
      if (!NextLine(body, a.extra)) return a;
      NextLine(body, signature);
      if (publicKeyHex.empty()) {
        a.message = LoadResString(kStringNoKey);
        return a;
      }
      if (!VerifyUpdateSignature(publicKeyHex, mode, a.extra, bytes, signature)) {
        a.message = LoadResString(kStringUnsigned);
        return a;
      }
      if (const int error = WriteWholeFile(file, bytes, mode == kUpdateProgram ? 0700 : 0600); error != 0) {
        a.message = "Error " + std::to_string(error);
        return a;
      }
      a.success = true;
      return a;
    }
    case 2:
      NextLine(body, a.message);
      a.success = true;
      return a;
    case 5:
      NextLine(body, a.message);
      return a;
    case 6:
      a.message = LoadResString(kStringLatest);
      a.success = true;
      return a;
    case 7:
      a.success = true;
      return a;
    default:
      return a;
  }
}

std::string UpdateQuery(int mode) {
  return "a=" + std::to_string(mode) + "&pv=" + UrlEncode(kProductVersion);
}

std::string UpdateAuthHeader(const ServiceAccount& service) {
  if (service.login.empty()) return {};
  const std::string pair = service.login + ":" + service.password;
  return "Authorization: Basic " + Base64EncodeToString(pair.data(), pair.size());
}

UpdateBox UpdateResultBox(const UpdateAnswer& answer) {
  UpdateBox box;
  std::string message = answer.message;
  if (!answer.success && message.empty()) message = LoadResString(kCaptionError);
  if (message.empty()) return box;
  box.text = UrlDecode(message);
  box.style = answer.success ? MB_ICONINFORMATION : MB_ICONERROR;
  return box;
}

// ---- UpdateDownload ----

UpdateDownload::~UpdateDownload() { Cancel(); }

void UpdateDownload::Start(Request request, Progress progress, Done done) {
  Wait();
  cancel_ = false;
  thread_ = std::thread([this, request = std::move(request), progress = std::move(progress),
                         done = std::move(done)] {
    UpdateAnswer answer;
    try {
      platform::NetworkOptions net;
      net.cancel = &cancel_;
      auto last = std::chrono::steady_clock::time_point{};
      bool first = true;
      net.progress = [&](const platform::TransferProgress& p) {
        const auto now = std::chrono::steady_clock::now();
        if (progress && p.downloaded > 0 && (first || now - last >= std::chrono::milliseconds(20))) {
          first = false;
          last = now;
          progress(p.downloaded, p.downloadTotal);
        }
        return true;
      };
      std::vector<std::string> headers;
      if (const std::string auth = UpdateAuthHeader(request.service); !auth.empty()) headers.push_back(auth);
      const platform::HttpResponse response = PostServiceRequest(
          request.service, "php/auth/auth.php?" + UpdateQuery(request.mode), std::move(headers), {}, net);
      if (const std::string error = ServiceErrorText(response); !error.empty()) {
        answer.message = error;
      } else {
        answer = ProcessUpdateAnswer(response.body, request.mode, request.file, request.publicKeyHex);
      }
    } catch (const std::exception& e) {
      answer = UpdateAnswer{};
      answer.message = std::string(e.what()).substr(0, 999);
    }
    {
      std::lock_guard lock(mutex_);
      result_ = std::move(answer);
    }
    if (done) done();
  });
}

void UpdateDownload::Cancel() {
  cancel_ = true;
  Wait();
}

void UpdateDownload::Wait() {
  if (thread_.joinable()) thread_.join();
}

UpdateAnswer UpdateDownload::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}
