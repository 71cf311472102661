#include "browser/NetLog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "db/Base64.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"

namespace browser {

namespace {

using nlohmann::json;

// Where Sync's requests go: a port the browser refuses before any lookup, connection
// or proxy (net::ERR_UNSAFE_PORT).
constexpr std::string_view kMarkAddress = "http://127.0.0.1:9/net-log-mark/";

// A line longer than this is not the browser's (its longest carry one read's bytes).
constexpr std::size_t kMaxLine = std::size_t(256) << 20;

// The integer after `"key":` at or after `from`; nullopt without one.
std::optional<std::int64_t> IntAfter(std::string_view line, std::string_view key, std::size_t from = 0) {
  const std::size_t at = line.find(key, from);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t used = 0;
  const std::int64_t value = ParseInt64Prefix(line.substr(at + key.size()), &used);
  if (used == 0) return std::nullopt;
  return value;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace

// A watched request as the log shows it going out.
struct NetLog::Source {
  std::string requestId;
  AnswerRecord record;
  std::unique_ptr<BodyDecoder> decoder;  // of a body the browser decodes
  bool filtered = false;                 // the browser decodes the body
  bool headersFailed = false;            // its header read ended in an error
};

NetLog::NetLog(const std::filesystem::path& folder) : fifo_(folder / "net-log") {
  if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
  // Open before the browser starts: its open for writing then finds a reader. Read
  // without blocking: a FIFO no writer has opened yet reads as ended.
  fd_.Reset(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd_.valid()) {
    const int err = errno;
    std::error_code ignored;
    std::filesystem::remove(fifo_, ignored);
    throw std::system_error(err, std::generic_category(), "open net log");
  }
  stop_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  reader_ = std::thread([this] { Read(); });
}

NetLog::~NetLog() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  std::error_code ignored;
  std::filesystem::remove(fifo_, ignored);
}

std::vector<std::string> NetLog::Switches() const {
  return {"--log-net-log=" + fifo_.string(), "--net-log-capture-mode=Everything"};
}

void NetLog::Read() {
  std::string buffer;
  bool opened = false;  // a writer has been seen
  std::vector<char> piece(std::size_t(64) << 10);
  for (;;) {
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const ssize_t n = ::read(fd_.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) {
      // The browser closed its end (a FIFO nobody wrote to yet does not wake poll).
      if (opened) break;
      continue;
    }
    opened = true;
    buffer.append(piece.data(), static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (std::size_t end; (end = buffer.find('\n', from)) != std::string::npos; from = end + 1)
      ReadLine(std::string_view(buffer).substr(from, end - from));
    buffer.erase(0, from);
    if (buffer.size() > kMaxLine) buffer.clear();
  }
  std::lock_guard lock(mutex_);
  readerEnded_ = true;
  changed_.notify_all();
}

void NetLog::ReadLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::lock_guard lock(mutex_);
  if (constants_) {
    if (line.starts_with("{\"")) Event(line);
    return;
  }
  // The first line: the constants, the object the events then follow in.
  if (!line.starts_with("{\"constants\":")) return;
  std::string text(line);
  while (!text.empty() && (text.back() == ',' || text.back() == ' ')) text.pop_back();
  const json all = json::parse(text + "}", nullptr, false);
  if (!all.is_object()) return;
  const json& c = all.value("constants", json::object());
  const json types = c.value("logEventTypes", json::object());
  const auto number = [&](const char* name) { return types.value(name, -1); };
  requestAlive_ = number("REQUEST_ALIVE");
  startJob_ = number("URL_REQUEST_START_JOB");
  readHeaders_ = number("HTTP_STREAM_PARSER_READ_HEADERS");
  responseHeaders_ = number("HTTP_TRANSACTION_READ_RESPONSE_HEADERS");
  filtersSet_ = number("URL_REQUEST_FILTERS_SET");
  bytesRead_ = number("URL_REQUEST_JOB_BYTES_READ");
  filteredBytesRead_ = number("URL_REQUEST_JOB_FILTERED_BYTES_READ");
  urlRequest_ = c.value("logSourceType", json::object()).value("URL_REQUEST", -1);
  const json errors = c.value("netError", json::object());
  for (const auto& [name, code] : errors.items())
    if (code.is_number_integer()) errorNames_[code.get<int>()] = "net::" + name;
  constants_ = true;
}

void NetLog::Event(std::string_view line) {
  // {"params":{...},"phase":P,"source":{"id":N,"start_time":"...","type":T},"time":"...","type":E}:
  // the keys come in that order, and a quote inside a text is escaped, so the source
  // and the event's type are found from the end without parsing the parameters.
  const std::size_t source = line.rfind("\"source\":{\"id\":");
  if (source == std::string_view::npos) return;
  const std::optional<std::int64_t> id = IntAfter(line, "\"id\":", source);
  const std::optional<std::int64_t> sourceType = IntAfter(line, "\"type\":", source);
  const std::size_t typeAt = line.rfind("\"type\":");
  const std::optional<std::int64_t> type = IntAfter(line, "\"type\":", typeAt);
  if (!id || !sourceType || !type || *sourceType != urlRequest_) return;
  const std::size_t phaseAt = line.rfind("\"phase\":", source);
  const std::int64_t phase = phaseAt == std::string_view::npos ? 0 : IntAfter(line, "\"phase\":", phaseAt).value_or(0);
  const auto params = [&] {
    const json event = json::parse(line.substr(0, line.find_last_not_of(", ") + 1), nullptr, false);
    return event.is_object() ? event.value("params", json::object()) : json::object();
  };

  const auto found = sources_.find(*id);
  if (found == sources_.end()) {
    if (*type == startJob_ && phase == 1) {
      // A watched request going out: the first watch of its method and address.
      const json p = params();
      const std::string method = p.value("method", ""), url = p.value("url", "");
      for (auto it = expected_.begin(); it != expected_.end(); ++it) {
        if (it->method != method || it->url != url) continue;
        auto s = std::make_unique<Source>();
        s->requestId = std::move(it->requestId);
        expected_.erase(it);
        sources_[*id] = std::move(s);
        break;
      }
    } else if (*type == requestAlive_ && phase == 1 && line.find(kMarkAddress) != std::string_view::npos) {
      const std::string url = params().value("url", "");
      if (url.starts_with(kMarkAddress)) {
        marksRead_ = std::max(marksRead_, static_cast<std::uint64_t>(std::max<std::int64_t>(
            ParseInt64Prefix(std::string_view(url).substr(kMarkAddress.size())), 0)));
        changed_.notify_all();
      }
    }
    return;
  }
  Source& s = *found->second;
  AnswerRecord& r = s.record;
  if (*type == readHeaders_ && phase == 2) {
    if (line.find("\"net_error\":") != std::string_view::npos) s.headersFailed = true;
  } else if (*type == responseHeaders_) {
    // A new answer of the request (after a redirect or a challenge): its own record.
    r = AnswerRecord();
    s.decoder.reset();
    s.filtered = false;
    r.headersCut = s.headersFailed;
    s.headersFailed = false;
    const json headers = params().value("headers", json::array());
    for (std::size_t i = 1; i < headers.size(); ++i) {
      if (!headers[i].is_string()) continue;
      const std::string h = headers[i].get<std::string>();
      const std::size_t colon = h.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = Lower(h.substr(0, colon));
      std::string value = h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      if (name == "content-length") r.contentLength = value;
      if (name == "content-encoding") r.contentEncoding += (r.contentEncoding.empty() ? "" : ", ") + value;
      if (name == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos) r.chunked = true;
    }
  } else if (*type == filtersSet_) {
    s.filtered = true;
    std::string coding = r.contentEncoding;
    if (coding.empty()) {
      // An answer from the cache: the browser names the codings it undoes, last first.
      for (std::string rest = params().value("filters", ""); !rest.empty();) {
        std::string name = Lower(CutToken(rest, ','));
        name = name == "brotli" ? "br" : name;
        coding = coding.empty() ? name : name + ", " + coding;
      }
      r.contentEncoding = coding;
    }
    if (BodyDecoder::Decodes(coding)) s.decoder = std::make_unique<BodyDecoder>(coding);
  } else if (*type == bytesRead_ || *type == filteredBytesRead_) {
    // Before its decoding when the browser decodes the body; as it came otherwise.
    if ((*type == bytesRead_) != s.filtered) return;
    r.rawBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(IntAfter(line, "\"byte_count\":").value_or(0), 0));
    if (!s.decoder) return;
    const std::size_t at = line.find("\"bytes\":\"");
    if (at == std::string_view::npos) return;
    const std::size_t from = at + 9, to = line.find('"', from);
    if (const auto bytes = Base64DecodeToString(std::string(line.substr(from, to - from)))) s.decoder->Feed(*bytes);
  } else if (*type == requestAlive_ && phase == 2) {
    if (const auto error = IntAfter(line, "\"net_error\":")) {
      const auto name = errorNames_.find(static_cast<int>(*error));
      r.netError = name != errorNames_.end() ? name->second : "net::ERR " + std::to_string(*error);
    }
    if (s.decoder) {
      r.coding = s.decoder->Finish();
      r.cutCoding = s.decoder->cutCoding();
    }
    ended_[s.requestId] = std::move(r);
    sources_.erase(found);
    changed_.notify_all();
  }
}

void NetLog::Watch(const std::string& requestId, const std::string& method, const std::string& url) {
  std::lock_guard lock(mutex_);
  for (const Expected& e : expected_)
    if (e.requestId == requestId) return;
  for (const auto& [id, s] : sources_)
    if (s->requestId == requestId) return;
  ended_.erase(requestId);
  expected_.push_back({requestId, method, url});
}

std::optional<AnswerRecord> NetLog::Take(const std::string& requestId) {
  std::lock_guard lock(mutex_);
  const auto it = ended_.find(requestId);
  if (it == ended_.end()) return std::nullopt;
  AnswerRecord r = std::move(it->second);
  ended_.erase(it);
  return r;
}

bool NetLog::Ended(const std::string& requestId) {
  std::lock_guard lock(mutex_);
  return ended_.count(requestId) > 0;
}

void NetLog::Forget(const std::string& requestId) {
  std::lock_guard lock(mutex_);
  std::erase_if(expected_, [&](const Expected& e) { return e.requestId == requestId; });
  std::erase_if(sources_, [&](const auto& s) { return s.second->requestId == requestId; });
  ended_.erase(requestId);
}

bool NetLog::Sync(const std::function<void(const std::string&)>& request,
                  std::chrono::steady_clock::time_point deadline) {
  std::uint64_t mark;
  {
    std::lock_guard lock(mutex_);
    if (readerEnded_) return false;
    mark = ++marks_;
  }
  try {
    request(std::string(kMarkAddress) + std::to_string(mark));
  } catch (const std::exception&) {
    return false;
  }
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return marksRead_ >= mark || readerEnded_; });
  return marksRead_ >= mark;
}

}  // namespace browser
