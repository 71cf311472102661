// Whether an answer came whole, from its bytes as the browser's network read them: each
// coding decoded as its bytes come, and the words for every way an answer is cut.
#include "browser/AnswerCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "browser/Capture.h"
#include "tests/site/RawSite.h"
#include "tests/site/Site.h"

namespace {

using browser::AnswerRecord;
using browser::BodyDecoder;
using End = BodyDecoder::End;

struct Decoded {
  End end;
  std::string body;
  std::string cutCoding;
};

// The raw bytes fed `piece` bytes at a time, as the log hands them over.
Decoded Decode(std::string_view label, const std::string& raw, std::size_t piece = 997) {
  Decoded d{};
  BodyDecoder decoder(label, &d.body);
  for (std::size_t at = 0; at < raw.size(); at += piece) decoder.Feed(std::string_view(raw).substr(at, piece));
  d.end = decoder.Finish();
  d.cutCoding = decoder.cutCoding();
  return d;
}

// Read whole only when every coding reaches the end of its stream, fed in any pieces: a
// stream that stops early (cut in half, or flushed and never finished: no last block, no
// gzip trailer, no last brotli meta-block) is cut; bytes that are not of the coding are
// bad.
TEST(BodyDecoder, WholeOnlyWhenEveryCodingReachesItsEnd) {
  const std::string report = testsite::ReportCsv(20000);
  const std::string head = report.substr(0, report.size() / 3);  // ends inside a row
  struct Coding {
    const char* label;
    const char* encoder;  // testsite::Encode's name
  };
  for (const Coding& c : {Coding{"gzip", "gzip"}, Coding{"x-gzip", "gzip"}, Coding{"deflate", "deflate"},
                          Coding{"deflate", "raw-deflate"}, Coding{"br", "br"}, Coding{"zstd", "zstd"}}) {
    SCOPED_TRACE(std::string(c.label) + " by " + c.encoder);
    const std::string whole = testsite::Encode(report, c.encoder);
    for (const std::size_t piece : {std::size_t(1), std::size_t(997), whole.size()}) {
      const Decoded d = Decode(c.label, whole, piece);
      EXPECT_EQ(d.end, End::kWhole) << piece;
      EXPECT_EQ(d.body, report) << piece;
    }
    const std::string open = testsite::Encode(head, c.encoder, false);
    for (const std::string& cut : {open, whole.substr(0, whole.size() / 2)}) {
      const Decoded d = Decode(c.label, cut);
      EXPECT_EQ(d.end, End::kCut);
      EXPECT_EQ(d.cutCoding, c.label);
      EXPECT_EQ(d.body, report.substr(0, d.body.size())) << "as far as it goes";
    }
    EXPECT_EQ(Decode(c.label, report).end, End::kBad);
  }
  // gzip members (and zstd frames) one after another are one body; what follows the
  // stream is left, as browsers leave it.
  const std::string members = testsite::Encode("ab", "gzip") + testsite::Encode("cd", "gzip");
  for (const std::size_t piece : {std::size_t(1), members.size()}) {
    EXPECT_EQ(Decode("gzip", members, piece).body, "abcd");
    EXPECT_EQ(Decode("gzip", members.substr(0, members.size() - 3), piece).end, End::kCut) << "its second member cut";
  }
  EXPECT_EQ(Decode("zstd", testsite::Encode("ab", "zstd") + testsite::Encode("cd", "zstd"), 1).body, "abcd");
  const Decoded trailing = Decode("gzip", testsite::Encode("ab", "gzip") + std::string(4, '\0'), 1);
  EXPECT_EQ(trailing.end, End::kWhole);
  EXPECT_EQ(trailing.body, "ab");
  // Codings in the order applied, the last undone first.
  const Decoded both = Decode(" gzip , BR ", testsite::Encode(testsite::Encode("x", "gzip"), "br"));
  EXPECT_EQ(both.end, End::kWhole);
  EXPECT_EQ(both.body, "x");
  // None, identity and a coding the browser does not know: the body as it came.
  for (const char* label : {"", "identity", "compress", "gzip, compress"}) EXPECT_FALSE(BodyDecoder::Decodes(label));
  EXPECT_TRUE(BodyDecoder::Decodes(" X-Gzip , identity"));
  // No body at all (a 204) is whole whatever its label, so is an empty body coded.
  EXPECT_EQ(Decode("gzip", "").end, End::kWhole);
  EXPECT_EQ(Decode("br", testsite::Encode("", "br")).end, End::kWhole);
}

// A body that inflates past the capture bound is decoded no further (its decoder goes),
// and is not told cut: what the browser shows of it is bounded elsewhere.
TEST(BodyDecoder, DecodingStopsPastTheBound) {
  const std::string bomb = testsite::Encode(std::string(2 * browser::kMaxCaptureBytes, ','), "gzip");
  BodyDecoder decoder("gzip");
  for (std::size_t at = 0; at < bomb.size(); at += 4096) decoder.Feed(std::string_view(bomb).substr(at, 4096));
  EXPECT_TRUE(decoder.tooLarge());
  EXPECT_LT(decoder.decodedBytes(), browser::kMaxCaptureBytes + (std::uint64_t(1) << 20)) << "the rest is not decoded";
  EXPECT_EQ(decoder.Finish(), End::kWhole);
}

// Every way an answer is cut, in words, with the error the browser gives such an answer
// (or gives it over HTTPS): the reason the browser ended it by, or what its bytes show.
TEST(AnswerFault, EachCutIsNamed) {
  struct Case {
    const char* name;
    AnswerRecord record;
    const char* netError;  // "" whole
    const char* words;
  };
  const auto record = [](std::string netError, std::string length, bool chunked, std::uint64_t raw) {
    AnswerRecord r;
    r.netError = std::move(netError);
    r.contentLength = std::move(length);
    r.chunked = chunked;
    r.rawBytes = raw;
    return r;
  };
  AnswerRecord gzipCut = record("", "414", false, 414);
  gzipCut.contentEncoding = "gzip";
  gzipCut.coding = End::kCut;
  gzipCut.cutCoding = "gzip";
  AnswerRecord bad = record("net::ERR_CONTENT_DECODING_FAILED", "45", false, 45);
  bad.contentEncoding = " gzip ";
  AnswerRecord badByBytes = bad;
  badByBytes.netError.clear();
  badByBytes.coding = End::kBad;
  AnswerRecord headers = record("", "", false, 0);
  headers.headersCut = true;
  const Case cases[] = {
      {"whole", record("", "10", false, 10), "", ""},
      {"stopped by the program", record("net::ERR_ABORTED", "10", false, 3), "", ""},
      {"short of its length", record("net::ERR_CONTENT_LENGTH_MISMATCH", " 6417 ", false, 3208),
       "net::ERR_CONTENT_LENGTH_MISMATCH", "its answer was cut off after 3208 of the 6417 bytes it announced"},
      {"without its last chunk", record("net::ERR_INCOMPLETE_CHUNKED_ENCODING", "", true, 3217),
       "net::ERR_INCOMPLETE_CHUNKED_ENCODING", "its answer was cut off before its last chunk (3217 bytes came)"},
      {"its compressed stream stops before its end", gzipCut, "net::ERR_CONTENT_DECODING_FAILED",
       "its answer was cut off: its gzip stream stops before its end (414 bytes came)"},
      {"not of its coding, as the browser found", bad, "net::ERR_CONTENT_DECODING_FAILED",
       "its body, labelled gzip, could not be decoded (45 bytes came)"},
      {"not of its coding, as its bytes show", badByBytes, "net::ERR_CONTENT_DECODING_FAILED",
       "its body, labelled gzip, could not be decoded (45 bytes came)"},
      {"a connection reset mid-body", record("net::ERR_CONNECTION_RESET", "", false, 3000), "net::ERR_CONNECTION_RESET",
       "its answer was cut off: net::ERR_CONNECTION_RESET (3000 bytes came)"},
      {"headers closed before their blank line", headers, "net::ERR_RESPONSE_HEADERS_TRUNCATED",
       "its answer was cut off inside its headers (they ended before the blank line that closes them)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<browser::AnswerFault> fault = browser::FaultOf(c.record);
    ASSERT_EQ(fault.has_value(), *c.netError != '\0');
    if (!fault) continue;
    EXPECT_EQ(fault->netError, c.netError);
    EXPECT_EQ(fault->words, c.words);
  }
}

}  // namespace
