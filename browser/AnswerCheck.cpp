#include "browser/AnswerCheck.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <functional>
#include <new>

#include "browser/Capture.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"

namespace browser {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// How much one decoding call may write before what it made is handed on.
constexpr std::size_t kPiece = std::size_t(1) << 16;

}  // namespace

// One coding's decoder. Feed hands what it decodes to `emit` (false from it: stop, the
// rest is not wanted); kBad when the bytes are not of the coding.
class BodyDecoder::Stage {
 public:
  using Emit = std::function<bool(std::string_view)>;
  enum class Result { kOk, kStop, kBad };
  explicit Stage(std::string name) : name(std::move(name)) {}
  virtual ~Stage() = default;
  virtual Result Feed(std::string_view in, const Emit& emit) = 0;
  // The stream reached its end (and no further gzip member began after it).
  virtual bool Ended() const = 0;
  const std::string name;
};

namespace {

using Stage = BodyDecoder::Stage;

class ZlibStage final : public Stage {
 public:
  // gzip (members one after another) or deflate (zlib's frame, else raw deflate).
  ZlibStage(std::string name, bool gzip) : Stage(std::move(name)), gzip_(gzip) { Init(gzip ? 15 + 16 : 15); }
  ~ZlibStage() override { inflateEnd(&z_); }

  Result Feed(std::string_view in, const Emit& emit) override {
    // Until deflate's first output shows its frame, the bytes are kept to start over raw.
    if (!gzip_ && !raw_ && !produced_) head_.append(in);
    while (!in.empty()) {
      if (ended_) {
        // After the stream: another gzip member, or bytes left as browsers leave them.
        if (!gzip_ || trailing_) return Result::kOk;
        while (magic_.size() < 2 && !in.empty()) {
          magic_.push_back(in.front());
          in.remove_prefix(1);
        }
        if (magic_.size() < 2) return Result::kOk;
        if (magic_ != "\x1f\x8b") {
          trailing_ = true;
          return Result::kOk;
        }
        inflateReset(&z_);
        ended_ = false;
        const std::string member = std::move(magic_);
        magic_.clear();
        if (const Result r = Inflate(member, emit); r != Result::kOk) return r;
        continue;
      }
      std::size_t used = 0;
      if (const Result r = Inflate(in, emit, &used); r != Result::kOk) return r;
      in.remove_prefix(used);
    }
    return Result::kOk;
  }

  bool Ended() const override { return ended_ && (magic_.empty() || trailing_); }

 private:
  void Init(int windowBits) {
    z_ = z_stream{};
    if (inflateInit2(&z_, windowBits) != Z_OK) throw std::bad_alloc();
  }

  Result Inflate(std::string_view in, const Emit& emit, std::size_t* used = nullptr) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char piece[kPiece];
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(piece);
      z_.avail_out = static_cast<uInt>(sizeof piece);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t made = sizeof piece - z_.avail_out;
      if (made > 0) {
        produced_ = true;
        std::string().swap(head_);
        if (!emit(std::string_view(piece, made))) return Result::kStop;
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
        if (used) *used = in.size() - z_.avail_in;
        return Result::kOk;
      }
      if (rc == Z_BUF_ERROR || (rc == Z_OK && z_.avail_in == 0 && z_.avail_out != 0)) {
        if (used) *used = in.size();
        return Result::kOk;  // more input wanted
      }
      if (rc == Z_OK) continue;
      if (!gzip_ && !raw_ && !produced_) {
        // Without zlib's frame: the raw deflate stream some servers send.
        inflateEnd(&z_);
        Init(-15);
        raw_ = true;
        const std::string all = std::move(head_);
        head_.clear();
        if (used) *used = in.size();
        return Feed(all, emit);
      }
      return Result::kBad;
    }
  }

  const bool gzip_;
  z_stream z_{};
  bool raw_ = false, produced_ = false, ended_ = false, trailing_ = false;
  std::string head_, magic_;
};

class BrotliStage final : public Stage {
 public:
  explicit BrotliStage(std::string name) : Stage(std::move(name)) {
    state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state_) throw std::bad_alloc();
  }
  ~BrotliStage() override { BrotliDecoderDestroyInstance(state_); }

  Result Feed(std::string_view in, const Emit& emit) override {
    if (ended_) return Result::kOk;
    std::size_t inLeft = in.size();
    const auto* next = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t piece[kPiece];
    for (;;) {
      std::size_t outLeft = sizeof piece;
      uint8_t* to = piece;
      const BrotliDecoderResult rc = BrotliDecoderDecompressStream(state_, &inLeft, &next, &outLeft, &to, nullptr);
      if (outLeft < sizeof piece &&
          !emit(std::string_view(reinterpret_cast<const char*>(piece), sizeof piece - outLeft)))
        return Result::kStop;
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return Result::kOk;
      }
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Result::kOk;
      if (rc == BROTLI_DECODER_RESULT_ERROR) return Result::kBad;
    }
  }

  bool Ended() const override { return ended_; }

 private:
  BrotliDecoderState* state_ = nullptr;
  bool ended_ = false;
};

class ZstdStage final : public Stage {
 public:
  explicit ZstdStage(std::string name) : Stage(std::move(name)) {
    stream_ = ZSTD_createDStream();
    if (!stream_) throw std::bad_alloc();
    // The browser's window bound (8 MiB), so a frame cannot ask for more memory than it allows.
    ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, 23);
  }
  ~ZstdStage() override { ZSTD_freeDStream(stream_); }

  // Frames one after another are one body.
  Result Feed(std::string_view in, const Emit& emit) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    char piece[kPiece];
    for (;;) {
      ZSTD_outBuffer output{piece, sizeof piece, 0};
      const std::size_t hint = ZSTD_decompressStream(stream_, &output, &input);
      if (ZSTD_isError(hint)) return Result::kBad;
      frameOpen_ = hint != 0;
      if (output.pos > 0 && !emit(std::string_view(piece, output.pos))) return Result::kStop;
      if (input.pos == input.size && output.pos < output.size) return Result::kOk;
    }
  }

  bool Ended() const override { return !frameOpen_; }

 private:
  ZSTD_DStream* stream_ = nullptr;
  bool frameOpen_ = true;  // until a frame ended
};

std::unique_ptr<Stage> MakeStage(const std::string& name) {
  if (name == "gzip" || name == "x-gzip") return std::make_unique<ZlibStage>(name, true);
  if (name == "deflate") return std::make_unique<ZlibStage>(name, false);
  if (name == "br") return std::make_unique<BrotliStage>(name);
  return std::make_unique<ZstdStage>(name);
}

}  // namespace

namespace {

// The codings of a Content-Encoding, in the order applied; empty when the browser does
// not know one of them (it leaves the body as it came).
std::vector<std::string> Codings(std::string_view contentEncoding) {
  std::vector<std::string> names;
  for (std::string rest(contentEncoding); !rest.empty();) {
    std::string name(Trim(CutToken(rest, ',')));
    for (char& c : name) c = AsciiLower(c);
    if (name.empty() || name == "identity") continue;
    if (name != "gzip" && name != "x-gzip" && name != "deflate" && name != "br" && name != "zstd") return {};
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

bool BodyDecoder::Decodes(std::string_view contentEncoding) { return !Codings(contentEncoding).empty(); }

BodyDecoder::BodyDecoder(std::string_view contentEncoding, std::string* out) : out_(out) {
  // The last coding applied is the first undone.
  const std::vector<std::string> names = Codings(contentEncoding);
  for (auto it = names.rbegin(); it != names.rend(); ++it) stages_.push_back(MakeStage(*it));
}

BodyDecoder::~BodyDecoder() = default;

void BodyDecoder::Emit(std::string_view decoded) {
  decoded_ += decoded.size();
  if (decoded_ > kMaxCaptureBytes) {
    tooLarge_ = true;
    return;
  }
  if (out_) out_->append(decoded);
}

void BodyDecoder::Feed(std::string_view raw) {
  raw_ += raw.size();
  if (bad_ || tooLarge_ || raw.empty()) return;
  std::function<bool(std::size_t, std::string_view)> through = [&](std::size_t i, std::string_view data) {
    if (i == stages_.size()) {
      Emit(data);
      return !tooLarge_;
    }
    const Stage::Result r =
        stages_[i]->Feed(data, [&](std::string_view made) { return through(i + 1, made); });
    bad_ = bad_ || r == Stage::Result::kBad;
    return r == Stage::Result::kOk;
  };
  through(0, raw);
  // Past the bound the rest is not decoded: its decoders go.
  if (tooLarge_) stages_.clear();
}

BodyDecoder::End BodyDecoder::Finish() {
  if (bad_) return End::kBad;
  if (raw_ == 0 || tooLarge_) return End::kWhole;  // no body (a 204, a HEAD's answer); or not decoded to its end
  for (const auto& stage : stages_) {
    if (!stage->Ended()) {
      cutCoding_ = stage->name;
      return End::kCut;
    }
  }
  return End::kWhole;
}

std::string CutOffText(std::string_view contentLength, bool chunked, std::size_t received, std::string_view why) {
  const std::string_view lengthText = Trim(contentLength);
  const std::string came = std::to_string(received);
  if (!lengthText.empty()) {
    const std::int64_t announced = ParseInt64Prefix(lengthText);
    if (static_cast<std::int64_t>(received) < announced)
      return std::string(kCutOff) + " after " + came + " of the " + std::to_string(announced) + " bytes it announced";
  }
  if (chunked) return std::string(kCutOff) + " before its last chunk (" + came + " bytes came)";
  return std::string(kCutOff) + ": " + std::string(why) + " (" + came + " bytes came)";
}

std::optional<AnswerFault> FaultOf(const AnswerRecord& r) {
  const std::string came = std::to_string(r.rawBytes);
  if (r.headersCut)
    return AnswerFault{"net::ERR_RESPONSE_HEADERS_TRUNCATED",
                       std::string(kCutOff) + " inside its headers (they ended before the blank line that closes them)"};
  if (r.netError == "net::ERR_CONTENT_LENGTH_MISMATCH")
    return AnswerFault{r.netError, CutOffText(r.contentLength, false, r.rawBytes, r.netError)};
  if (r.netError == "net::ERR_INCOMPLETE_CHUNKED_ENCODING")
    return AnswerFault{r.netError, CutOffText({}, true, r.rawBytes, r.netError)};
  if (r.coding == BodyDecoder::End::kBad || r.netError == "net::ERR_CONTENT_DECODING_FAILED")
    return AnswerFault{"net::ERR_CONTENT_DECODING_FAILED", "its body, labelled " + std::string(Trim(r.contentEncoding)) +
                                                               ", could not be decoded (" + came + " bytes came)"};
  if (!r.netError.empty() && r.netError != "net::ERR_ABORTED")
    return AnswerFault{r.netError, CutOffText(r.contentLength, r.chunked, r.rawBytes, r.netError)};
  if (r.coding == BodyDecoder::End::kCut)
    return AnswerFault{"net::ERR_CONTENT_DECODING_FAILED",
                       std::string(kCutOff) + ": its " + r.cutCoding + " stream stops before its end (" + came +
                           " bytes came)"};
  return std::nullopt;
}

}  // namespace browser
