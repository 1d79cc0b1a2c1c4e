// Does the frame cursor cut exactly the complete frames, however the bytes are
// split, and drop or refuse what it must?
#include "FakeNode.h"
#include "relaycore/Wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace testsupport;
using relay::TFrameReaderResult;

constexpr relay::TFrameLimits Limits{100, 164};

struct TReader {
  std::string Buffer;
  std::vector<std::string> Frames;
  std::vector<std::string> Payloads;
  TFrameReaderResult Last = TFrameReaderResult::Done;

  void Feed(std::string_view bytes) {
    relay::TFrameCursor frames(Buffer, bytes, Limits);
    while (frames.Next()) {
      Frames.emplace_back(frames.Frame());
      Payloads.emplace_back(frames.Payload());
    }
    Last = frames.Finish();
  }
};

struct TSplitCase {
  const char* Name;
  std::string Stream;
  std::vector<std::string> Frames; // expected, in order
  std::string Left;                // expected to wait in the buffer
};

void PrintTo(const TSplitCase& c, std::ostream* os) { *os << c.Name; }

std::vector<TSplitCase> SplitCases() {
  const std::string alice = "20\0alice\0FORWARD\0bob\0hi"s;
  return {
      {"worked example", alice, {alice}, ""},
      {"two frames", alice + Frame(Fields({"x", "y"})), {alice, Frame(Fields({"x", "y"}))}, ""},
      {"incomplete tail waits", alice + "5\0ab"s, {alice}, "5\0ab"s},
      {"zero length drops what follows", "0\0"s + alice, {}, ""},
      {"unreadable length drops", "abc\0"s + alice, {}, ""},
      {"negative length does not loop", "-5\0abcdef"s, {}, ""},
      {"tab before digits", "\t3\0abc"s, {}, ""},
      {"space after digits", "3 \0abc"s, {}, ""},
      {"signed hex", "+0x3\0abc"s, {}, ""},
      {"leading spaces and signs are lengths",
       " 3\0abc+3\0def$3\0ghi0x3\0jkl"s,
       {" 3\0abc"s, "+3\0def"s, "$3\0ghi"s, "0x3\0jkl"s},
       ""},
      {"frame after a bad one in a later read is kept", alice, {alice}, ""},
      {"no NUL waits", "12345", {}, "12345"},
      {"leading zeros are read", "003\0abc"s, {"003\0abc"s}, ""},
      {"ten digits with leading zeros", "0000000003\0abc"s, {"0000000003\0abc"s}, ""},
      {"a letter after digits drops", "3a\0abc"s + alice, {}, ""},
      {"ten digits past the range drop", "4294967299\0abc"s + alice, {}, ""},
  };
}

class FrameCursorSplitTest : public testing::TestWithParam<TSplitCase> {};

// Every case whole, byte by byte, and split in two at every position.
TEST_P(FrameCursorSplitTest, SameFramesAtEverySplit) {
  const TSplitCase& c = GetParam();
  {
    TReader r;
    r.Feed(c.Stream);
    EXPECT_EQ(r.Frames, c.Frames) << "whole";
    EXPECT_EQ(Printable(r.Buffer), Printable(c.Left)) << "whole";
  }
  // Drops happen as soon as the bad length is complete, so a split stream
  // that drops may keep bytes that arrive after the drop; only compare
  // splits for streams without a bad length.
  const bool drops = c.Frames.empty() && c.Left.empty();
  if (drops) return;
  {
    TReader r;
    for (char b : c.Stream) r.Feed(std::string_view(&b, 1));
    EXPECT_EQ(r.Frames, c.Frames) << "byte by byte";
    EXPECT_EQ(Printable(r.Buffer), Printable(c.Left)) << "byte by byte";
  }
  for (std::size_t at = 1; at < c.Stream.size(); ++at) {
    TReader r;
    r.Feed(std::string_view(c.Stream).substr(0, at));
    r.Feed(std::string_view(c.Stream).substr(at));
    EXPECT_EQ(r.Frames, c.Frames) << "split at " << at;
    EXPECT_EQ(Printable(r.Buffer), Printable(c.Left)) << "split at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameCursorSplitTest, testing::ValuesIn(SplitCases()),
                         [](const auto& param) {
                           std::string name = param.param.Name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(FrameCursor, PayloadIsWhatFollowsTheFirstNul) {
  TReader r;
  r.Feed("20\0alice\0FORWARD\0bob\0hi"s);
  ASSERT_EQ(r.Payloads.size(), 1u);
  EXPECT_EQ(r.Payloads[0], "alice\0FORWARD\0bob\0hi"s);
}

TEST(FrameCursor, AfterADropTheStreamStartsAfresh) {
  TReader r;
  r.Feed("abc\0junk"s);
  EXPECT_EQ(r.Buffer, "");
  r.Feed(Frame("ok"));
  EXPECT_EQ(r.Frames, std::vector<std::string>{Frame("ok")});
}

TEST(FrameCursor, LengthNearTheMaximumWaitsWithoutOverflow) {
  std::string buffer;
  const std::string incoming = "2147483647\0abc"s;
  relay::TFrameCursor frames(buffer, incoming, relay::TFrameLimits{SIZE_MAX, SIZE_MAX});
  EXPECT_FALSE(frames.Next());
  EXPECT_EQ(frames.Finish(), TFrameReaderResult::Done);
  EXPECT_EQ(buffer, "2147483647\0abc"s);
}

TEST(FrameCursor, RefusesWhatPassesTheLimits) {
  TReader declared;
  declared.Feed("101\0x"s);
  EXPECT_EQ(declared.Last, TFrameReaderResult::TooLong);

  TReader exact;
  exact.Feed("100\0"s + std::string(100, 'x'));
  EXPECT_EQ(exact.Last, TFrameReaderResult::Done);
  EXPECT_EQ(exact.Frames.size(), 1u);

  TReader spaced;
  spaced.Feed(std::string(70, ' ') + "100\0"s + std::string(100, 'x'));
  EXPECT_EQ(spaced.Last, TFrameReaderResult::TooLong) << "whole frame past the bound";

  TReader noNul;
  noNul.Feed(std::string(164, '1'));
  EXPECT_EQ(noNul.Last, TFrameReaderResult::Done);
  noNul.Feed("1");
  EXPECT_EQ(noNul.Last, TFrameReaderResult::TooLong);
}

// A long frame that completes leaves little behind: the buffer gives its
// storage back, or a connection would keep holding what it sent long ago.
TEST(FrameCursor, BufferKeepsLittleStorageBeyondWhatWaits) {
  const relay::TFrameLimits large{1u << 20, (1u << 20) + 64};
  const std::string frame = Frame(std::string(500'000, 'x'));
  for (const std::string& after : {""s, "12"s, "3\0ab"s, std::string(1000, '9')}) {
    std::string buffer;
    relay::TFrameCursor first(buffer, std::string_view(frame).substr(0, 1000), large);
    EXPECT_FALSE(first.Next());
    ASSERT_EQ(first.Finish(), TFrameReaderResult::Done);
    const std::string rest = frame.substr(1000) + after;
    relay::TFrameCursor second(buffer, rest, large);
    EXPECT_TRUE(second.Next());
    EXPECT_FALSE(second.Next());
    ASSERT_EQ(second.Finish(), TFrameReaderResult::Done);
    EXPECT_EQ(Printable(buffer), Printable(after));
    EXPECT_LE(buffer.capacity(), 2 * after.size() + 256) << after.size();
  }
}

// A cursor dropped before Finish, as when the connection's record went
// during a frame, leaves the buffer as it found it.
TEST(FrameCursor, ACursorDroppedBeforeFinishLeavesTheBuffer) {
  std::string buffer = "3\0"s;
  const std::string incoming = "abc"s + Frame("b");
  {
    relay::TFrameCursor frames(buffer, incoming, Limits);
    ASSERT_TRUE(frames.Next());
    EXPECT_EQ(frames.Payload(), "abc");
  }
  EXPECT_EQ(Printable(buffer), Printable("3\0abc"s + Frame("b")));
}

// PeekPayload shows the frame after the one in hand, once it is complete,
// and Next then moves to it; what is not a complete frame is never shown.
TEST(FrameCursor, PeekShowsTheNextCompleteFrameAndNextMovesToIt) {
  struct TCase {
    const char* Name;
    std::string Stream;
    std::vector<std::string> Events;
    TFrameReaderResult Result;
  };
  const std::vector<TCase> cases = {
      {"three frames",
       Frame("a") + Frame("b") + Frame("c"),
       {"handle a", "peek b", "handle b", "peek c", "handle c", "peek none"},
       TFrameReaderResult::Done},
      {"incomplete tail",
       Frame("a") + "5\0bc"s,
       {"handle a", "peek none"},
       TFrameReaderResult::Done},
      {"bad length after a frame",
       Frame("a") + "0\0"s + Frame("b"),
       {"handle a", "peek none"},
       TFrameReaderResult::Done},
      {"too long after a frame",
       Frame("a") + "101\0x"s,
       {"handle a", "peek none"},
       TFrameReaderResult::TooLong},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> events;
    std::string buffer;
    relay::TFrameCursor frames(buffer, c.Stream, Limits);
    while (frames.Next()) {
      events.push_back("handle " + std::string(frames.Payload()));
      const std::string_view next = frames.PeekPayload();
      events.push_back(next.empty() ? "peek none" : "peek " + std::string(next));
      EXPECT_EQ(frames.PeekPayload(), next) << c.Name << ": a second peek";
    }
    EXPECT_EQ(events, c.Events) << c.Name;
    EXPECT_EQ(frames.Finish(), c.Result) << c.Name;
  }
}

} // namespace
