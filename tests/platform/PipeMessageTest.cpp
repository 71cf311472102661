// Pipe framing: blocking reads and writes, the incremental framer, the send queue,
// and the diagnostics when a writer dies or a length is out of range.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PipeMessage.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace {

using platform::PipeFramer;
using platform::PipeRead;
using platform::PipeStatus;

// Builds the four length bytes by hand, lowest first, so 0x0102 becomes 02 01 00 00. This checks
// the framing independently and also makes lengths that no real message here has.
std::string Header(std::uint32_t length) {
  std::string h(4, '\0');
  for (int i = 0; i < 4; ++i) h[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
  return h;
}

// Covers empty messages at the front and between others, bytes such as NUL and 0xff, and a
// 70000-byte body that exceeds the default 64 KiB Linux pipe buffer. The explicit length 3 keeps
// the leading NUL from ending the string.
std::vector<std::string> SampleMessages() {
  return {"", "8", std::string(300, 'a'), std::string("\0\x01\xff", 3), "",
          std::string(70000, 'z'), "1 0 1 42 0"};
}

std::string Stream(const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& m : messages) out += platform::FramePipeMessage(m);
  return out;
}

// Takes only complete messages; a partly received one stays in the framer for the next Feed.
std::vector<std::string> Drain(PipeFramer& framer) {
  std::vector<std::string> out;
  std::string m;
  while (framer.Next(m)) out.push_back(m);
  return out;
}

TEST(FramePipeMessage, LengthIsLittleEndianBeforeTheBody) {
  EXPECT_EQ(platform::FramePipeMessage(""), std::string(4, '\0'));
  EXPECT_EQ(platform::FramePipeMessage(std::string(0x0102, 'x')).substr(0, 4), Header(0x0102));
}

// ---- The framer -------------------------------------------------------------

TEST(PipeFramer, SameMessagesWholeByteByByteAndInRandomSplits) {
  const auto messages = SampleMessages();
  const std::string stream = Stream(messages);

  std::vector<std::vector<std::size_t>> splits;
  splits.push_back({stream.size()});                  // one read
  splits.push_back(std::vector<std::size_t>(stream.size(), 1));  // byte by byte
  // Fixed seeds make a failing split repeatable. The 70000-byte body spans several chunks of at
  // most 9000 bytes, while one chunk can hold several small messages.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(1, 9000);
    std::vector<std::size_t> s;
    for (std::size_t left = stream.size(); left > 0;) {
      // The last chunk is cut to what is left, so the sizes add up to exactly the stream length.
      const std::size_t n = std::min(left, size(rng));
      s.push_back(n);
      left -= n;
    }
    splits.push_back(s);
  }

  for (std::size_t i = 0; i < splits.size(); ++i) {
    SCOPED_TRACE("split " + std::to_string(i));
    PipeFramer framer;
    std::string log;
    std::vector<std::string> got;
    std::size_t pos = 0;
    for (std::size_t n : splits[i]) {
      ASSERT_TRUE(framer.Feed(std::string_view(stream).substr(pos, n), log));
      pos += n;
      for (auto& m : Drain(framer)) got.push_back(m);  // taken as they complete
    }
    // Zero stands for a plain end of file, which is clean here because the stream stops on a
    // message boundary.
    EXPECT_TRUE(framer.Finish(0, log));
    EXPECT_EQ(got, messages);
    EXPECT_EQ(log, "");
  }
}

TEST(PipeFramer, EndOfFileInsideAMessageGivesTheReadDiagnostic) {
  // err is what Finish is told: 0 for end of file, otherwise the errno of the read. The #1 lines
  // report a stop in the header with errno and header bytes received; the #2 lines report a stop
  // in the body with the announced length and the body bytes received. A header for 134 followed
  // by 20 bytes gives (0/134,20).
  struct Case {
    std::string bytes;
    int err;
    bool clean;
    std::string line;
  } cases[] = {
      {"", 0, true, ""},
      {Header(5) + "hello", 0, true, ""},
      {Header(5).substr(0, 1), 0, false, "!RPM#1(0)(1)\r\n"},
      {Header(5).substr(0, 3), 0, false, "!RPM#1(0)(3)\r\n"},
      {Header(134) + std::string(20, 'b'), 0, false, "!RPM#2(0)(0/134,20)\r\n"},
      {Header(134), 0, false, "!RPM#2(0)(0/134,0)\r\n"},
      {"", EIO, false, "!RPM#1(5)(0)\r\n"},
      {Header(9) + "abc", EIO, false, "!RPM#2(5)(0/9,3)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PipeFramer framer;
    // The earlier text shows that Finish appends to the log and does not replace it.
    std::string log = "before\r\n";
    ASSERT_TRUE(framer.Feed(c.bytes, log));
    EXPECT_EQ(framer.Finish(c.err, log), c.clean);
    EXPECT_EQ(log, "before\r\n" + c.line);
  }
}

TEST(PipeFramer, LengthOutOfRangeBreaksTheStreamForGood) {
  // Covers lengths that would be negative as a signed 32-bit number, the largest positive one, and
  // the first value above the cap.
  for (std::uint32_t length : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u,
                               std::uint32_t(platform::kMaxPipeMessage) + 1}) {
    SCOPED_TRACE(length);
    PipeFramer framer;
    std::string log;
    // One Feed holds a good message, the bad header and trailing bytes. It fails as a whole, yet
    // the message before the bad header can still be taken.
    EXPECT_FALSE(framer.Feed(platform::FramePipeMessage("ok") + Header(length) + "rest", log));
    EXPECT_TRUE(framer.broken());
    EXPECT_EQ(log, "!RPM#1(90)(4)\r\n");
    EXPECT_EQ(Drain(framer), std::vector<std::string>{"ok"});  // what came before stays
    EXPECT_FALSE(framer.Feed(platform::FramePipeMessage("later"), log));
    EXPECT_FALSE(framer.Finish(0, log));
    EXPECT_EQ(log, "!RPM#1(90)(4)\r\n");  // one line only
    EXPECT_FALSE(framer.HasMessage());
  }
  // The cap itself is a valid length.
  PipeFramer framer;
  std::string log;
  // Only the header is fed, so the length is accepted without a 16 MiB body. Finish then fails
  // because none of the body arrived.
  EXPECT_TRUE(framer.Feed(Header(platform::kMaxPipeMessage), log));
  EXPECT_FALSE(framer.Finish(0, log));
  EXPECT_EQ(log, "!RPM#2(0)(0/16777216,0)\r\n");
}

// ---- Blocking reads and writes over a real pipe ---------------------------------

TEST(PipeMessage, BlockingRoundTripLargerThanThePipeBuffer) {
  platform::Pipe pipe;
  ASSERT_EQ(platform::MakePipe(pipe), 0);
  const auto messages = SampleMessages();
  // The writer needs its own thread: the 70000-byte message can fill the pipe, and a blocking
  // write then waits until someone reads.
  std::thread writer([&] {
    std::string log;
    for (const auto& m : messages) EXPECT_TRUE(platform::WritePipeMessage(pipe.write.get(), m, log));
    // Closing the write end is what lets the last read return kEnd; with it open, that read would
    // block.
    pipe.write.Reset();
  });
  std::string body, log;
  for (const auto& m : messages) {
    ASSERT_EQ(platform::ReadPipeMessage(pipe.read.get(), body, log), PipeRead::kMessage);
    EXPECT_EQ(body, m);
  }
  writer.join();
  EXPECT_EQ(platform::ReadPipeMessage(pipe.read.get(), body, log), PipeRead::kEnd);
  EXPECT_EQ(log, "");
}

TEST(PipeMessage, BlockingReadRefusesALengthOutOfRange) {
  for (std::uint32_t length : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
    platform::Pipe pipe;
    ASSERT_EQ(platform::MakePipe(pipe), 0);
    // No body follows and the write end stays open, so the refusal must come from the header
    // alone; waiting for a body would hang.
    ASSERT_EQ(write(pipe.write.get(), Header(length).data(), 4), 4);
    // The old content shows that a failed read clears the body.
    std::string body = "old", log;
    EXPECT_EQ(platform::ReadPipeMessage(pipe.read.get(), body, log), PipeRead::kFailed);
    EXPECT_EQ(body, "");
    EXPECT_EQ(log, "!RPM#1(90)(4)\r\n");
  }
}

TEST(PipeMessage, WriteToAClosedReaderFailsWithEpipeInsteadOfKillingUs) {
  // By default SIGPIPE would end the test process. When it is ignored, the write returns EPIPE,
  // which is the 32 in the log line.
  platform::IgnoreSigpipe();
  platform::Pipe pipe;
  ASSERT_EQ(platform::MakePipe(pipe), 0);
  pipe.read.Reset();
  std::string log;
  EXPECT_FALSE(platform::WritePipeMessage(pipe.write.get(), "8", log));
  EXPECT_EQ(log, "!SPM#1(32)(0)\r\n");
}

TEST(PipeMessage, ReaderGoneInsideTheBodyGivesTheBodyDiagnostic) {
  platform::IgnoreSigpipe();
  platform::Pipe pipe;
  ASSERT_EQ(platform::MakePipe(pipe), 0);
  std::thread reader([&] {
    char header[4];
    // Reading exactly the header before closing puts the failure in the body. The 1 MiB body
    // exceeds the default pipe buffer, so the writer cannot finish before the reader leaves.
    EXPECT_EQ(read(pipe.read.get(), header, 4), 4);
    pipe.read.Reset();
  });
  std::string log;
  EXPECT_FALSE(platform::WritePipeMessage(pipe.write.get(), std::string(1 << 20, 'q'), log));
  reader.join();
  // How much of the body the pipe took before the reader left depends on its buffer.
  EXPECT_EQ(log.rfind("!SPM#2(32)(", 0), 0u) << log;
  EXPECT_NE(log.find("/1048576)\r\n"), std::string::npos) << log;
}

// ---- A writer that dies -------------------------------------------------------

// The test child writes the first n bytes of a framed 134-byte message and exits.
struct DeadWriterCase {
  // Counts the four header bytes too: 24 means the header and 20 body bytes, 138 the whole
  // message.
  int bytes;
  std::size_t messages;
  std::string line;
};

class DeadWriterTest : public ::testing::TestWithParam<DeadWriterCase> {
 protected:
  // Starts the child; returns the read end of its pipe 2.
  platform::UniqueFd StartWriter(platform::ChildProcess& child) {
    platform::Pipe p1, p2;
    EXPECT_EQ(platform::MakePipe(p1), 0);
    EXPECT_EQ(platform::MakePipe(p2), 0);
    platform::SpawnRequest request{
        {ZEMBO_TEST_CHILD, "write-prefix", std::to_string(GetParam().bytes)},
        dir_.path(), p1.read.get(), p2.write.get()};
    EXPECT_EQ(platform::SpawnChild(request, child), 0);
    // At most 138 bytes are written, which fit in the pipe, so the child can exit with nobody
    // reading yet.
    EXPECT_EQ(child.WaitExit(), 0);  // it has died before we read
    // Our copy of the write end closes with p2 on return. If it stayed open, the reader would
    // never see end of file.
    return std::move(p2.read);
  }
  testsupport::TempDir dir_;
};

TEST_P(DeadWriterTest, BlockingReader) {
  platform::ChildProcess child;
  platform::UniqueFd fd = StartWriter(child);
  std::string body, log;
  std::size_t got = 0;
  PipeRead r;
  while ((r = platform::ReadPipeMessage(fd.get(), body, log)) == PipeRead::kMessage) {
    EXPECT_EQ(body, std::string(134, 'x'));
    ++got;
  }
  EXPECT_EQ(got, GetParam().messages);
  // An empty expected line means the writer stopped on a message boundary, so the stream ends
  // cleanly.
  EXPECT_EQ(r, GetParam().line.empty() ? PipeRead::kEnd : PipeRead::kFailed);
  EXPECT_EQ(log, GetParam().line);
}

TEST_P(DeadWriterTest, EventLoopFramer) {
  platform::ChildProcess child;
  platform::UniqueFd fd = StartWriter(child);
  ASSERT_EQ(platform::SetNonBlocking(fd.get()), 0);
  PipeFramer framer;
  std::string log;
  PipeStatus status;
  // kOpen means there is nothing more to read for now, so poll waits for data or hangup before the
  // next pump.
  while ((status = platform::PumpPipe(fd.get(), framer, log)) == PipeStatus::kOpen) {
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
  }
  EXPECT_EQ(Drain(framer).size(), GetParam().messages);
  EXPECT_EQ(status, GetParam().line.empty() ? PipeStatus::kEnded : PipeStatus::kFailed);
  EXPECT_EQ(log, GetParam().line);
}

// The prefixes stop before any byte, inside the header, right after it, inside the body and after
// the complete message.
INSTANTIATE_TEST_SUITE_P(Prefixes, DeadWriterTest,
                         ::testing::Values(DeadWriterCase{0, 0, ""},
                                           DeadWriterCase{2, 0, "!RPM#1(0)(2)\r\n"},
                                           DeadWriterCase{4, 0, "!RPM#2(0)(0/134,0)\r\n"},
                                           DeadWriterCase{24, 0, "!RPM#2(0)(0/134,20)\r\n"},
                                           DeadWriterCase{138, 1, ""}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.bytes); });

// ---- The send queue -------------------------------------------------------------

TEST(PipeSendQueue, LargeMessagesGoOutAsTheReaderTakesThem) {
  platform::Pipe pipe;
  ASSERT_EQ(platform::MakePipe(pipe), 0);
  // One thread plays both sides, so both ends must be non-blocking; a blocking write to the full
  // pipe would wait for a read that never comes.
  ASSERT_EQ(platform::SetNonBlocking(pipe.write.get()), 0);
  ASSERT_EQ(platform::SetNonBlocking(pipe.read.get()), 0);
  auto messages = SampleMessages();
  platform::PipeSendQueue queue;
  for (const auto& m : messages) queue.Push(m);
  // A full pipe is no error: Flush returns 0 and keeps the unsent rest.
  ASSERT_EQ(queue.Flush(pipe.write.get()), 0);
  EXPECT_FALSE(queue.empty());  // the pipe is full; the rest waits for the reader

  PipeFramer framer;
  std::string log;
  for (int round = 0; !queue.empty(); ++round) {
    // Bounds the loop, so a queue that makes no progress fails the test instead of hanging it.
    ASSERT_LT(round, 10000);
    ASSERT_EQ(platform::PumpPipe(pipe.read.get(), framer, log), PipeStatus::kOpen);
    if (round == 0) {
      queue.Push("late");  // queued behind what is still pending
      messages.push_back("late");
    }
    ASSERT_EQ(queue.Flush(pipe.write.get()), 0);
  }
  // The queue is empty now, but its last bytes may still be in the pipe. The write end is open, so
  // the status stays kOpen.
  ASSERT_EQ(platform::PumpPipe(pipe.read.get(), framer, log), PipeStatus::kOpen);
  EXPECT_EQ(Drain(framer), messages);

  pipe.read.Reset();
  platform::IgnoreSigpipe();
  // The queue was empty, so this message forces a fresh write, and Flush returns its errno.
  queue.Push("x");
  EXPECT_EQ(queue.Flush(pipe.write.get()), EPIPE);
}

}  // namespace
