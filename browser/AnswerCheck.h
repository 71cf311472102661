#pragma once
// Whether an answer the browser received came whole, from what its network read: the
// body's bytes as they came (before any decoding), the headers, and the error the
// browser ended the request with (NetLog.h reads them). The browser itself fails an
// answer shorter than its length, one without its last chunk, two lengths, headers past
// its bound; it decodes a compressed stream that stops before its end without a word,
// and over plain HTTP takes a header block that ends before its blank line as a whole
// answer with an empty body. These are told here, in words.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

// Decodes a body's content codings (Content-Encoding, in the order they were applied)
// as its bytes come, as the browser decodes them: gzip and x-gzip (members one after
// another too), deflate (zlib's frame, or raw deflate as browsers also take it), br and
// zstd. With no coding, "identity" or one the browser does not know, the bytes are the
// body. What it decodes goes to `out` when given, else it is only counted; past
// kMaxCaptureBytes decoding stops (tooLarge()).
class BodyDecoder {
 public:
  explicit BodyDecoder(std::string_view contentEncoding, std::string* out = nullptr);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Whether the browser decodes a body of this Content-Encoding at all.
  static bool Decodes(std::string_view contentEncoding);
  void Feed(std::string_view raw);
  enum class End { kWhole, kCut, kBad };
  // After the last bytes: every coding reached the end of its stream (an empty body is
  // whole whatever its label), one stops before its end, or the bytes are not of the
  // coding.
  End Finish();
  // The coding whose stream stops before its end ("gzip"), after Finish gave kCut.
  const std::string& cutCoding() const { return cutCoding_; }
  std::uint64_t decodedBytes() const { return decoded_; }
  bool tooLarge() const { return tooLarge_; }

  class Stage;

 private:
  void Emit(std::string_view decoded);

  std::vector<std::unique_ptr<Stage>> stages_;  // outermost coding first
  std::string* out_;
  std::uint64_t raw_ = 0;
  std::uint64_t decoded_ = 0;
  bool tooLarge_ = false;
  bool bad_ = false;
  std::string cutCoding_;
};

// What the browser's network record says of one answer.
struct AnswerRecord {
  std::string netError;  // the browser's error at its end ("net::ERR_CONTENT_LENGTH_MISMATCH"); empty: none
  std::string contentLength, contentEncoding;
  bool chunked = false;
  bool headersCut = false;     // its headers ended before their blank line, and were taken
  std::uint64_t rawBytes = 0;  // of its body, as they came
  BodyDecoder::End coding = BodyDecoder::End::kWhole;
  std::string cutCoding;  // with coding kCut
};

// Why an answer did not come whole: the browser's error for it
// ("net::ERR_CONTENT_DECODING_FAILED") and the words ("its answer was cut off: its gzip
// stream stops before its end (414 bytes came)"); nullopt for a whole answer (and for
// one the program stopped, net::ERR_ABORTED).
struct AnswerFault {
  std::string netError;
  std::string words;
};
std::optional<AnswerFault> FaultOf(const AnswerRecord& record);

// The words of a refused capture whose answer did not come whole; every such refusal
// begins "its answer was cut off".
inline constexpr std::string_view kCutOff = "its answer was cut off";
// An answer whose connection ended before its announced length ("its answer was cut
// off after 3208 of the 6417 bytes it announced"), before its last chunk ("its answer
// was cut off before its last chunk (3217 bytes came)"), or otherwise before its end
// (`why`: "its answer was cut off: <why> (12 bytes came)"). `received` counts the bytes
// as they came (before any decoding).
std::string CutOffText(std::string_view contentLength, bool chunked, std::size_t received, std::string_view why);

}  // namespace browser
