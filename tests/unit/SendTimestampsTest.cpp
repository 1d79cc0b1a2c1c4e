// Do the stamps on this node's server frames tell identical messages apart at
// O(1) a frame, never run ahead of the clock, never go back when it does, and
// pass a peer's duplicate filter?
#include "FakeNode.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/Common.h"
#include "relaycore/Wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::fake::World;
using testsupport::TFakeNode;

const std::int64_t Base = platform::ToUnixMilliseconds({2026, 12, 15, 9, 3, 7, 45});
const std::string Us = "10.0.0.8/US";

std::string TS(std::int64_t offsetMs) {
  return relay::FormatTimestamp(platform::FromUnixMilliseconds(Base + offsetMs));
}

void SetClock(std::int64_t offsetMs) {
  World().Clock = platform::FromUnixMilliseconds(Base + offsetMs);
}

// A peer's view of our frames: its own duplicate filter.
bool PeerTakes(relay::TServerMessageList& peer, const std::string& stamp,
               const std::string& carried) {
  return peer.IsNewMessage(Us, stamp, Us + '\0' + stamp + "\0FORWARD\0" + carried);
}

struct TStampStep {
  const char* What;
  std::int64_t Clock; // ms from Base when the frame is stamped
  const char* Carried;
  std::string Stamp;
};

TEST(SendTimestamps, CountRepeatsWithinTheClockPartAndNeverGoBack) {
  TFakeNode node;
  relay::TServerMessageList peer;
  auto& stamps = relay::ServerMessages->SendTimestamps;
  const std::vector<TStampStep> steps = {
      {"first frame: the clock's own text", 0, "a", TS(0)},
      {"a distinct frame in that millisecond", 0, "b", TS(0)},
      {"a repeat in that millisecond", 0, "a", TS(0) + "000001"},
      {"another repeat", 0, "a", TS(0) + "000002"},
      {"the other frame's first repeat", 0, "b", TS(0) + "000001"},
      {"the millisecond changes: plain again", 1, "a", TS(1)},
      {"and counting starts again", 1, "a", TS(1) + "000001"},
      {"the clock stepped back 500 ms: the clock part stays", -499, "a", TS(1) + "000002"},
      {"a distinct frame after the step back", -499, "c", TS(1)},
      {"still behind, still the last clock part", -300, "c", TS(1) + "000001"},
      {"the clock caught up and passed", 2, "a", TS(2)},
      {"a ten-second jump is followed at once", 10'002, "a", TS(10'002)},
  };
  for (const auto& s : steps) {
    SetClock(s.Clock);
    const std::string stamp = stamps.Next(s.Carried);
    EXPECT_EQ(stamp, s.Stamp) << s.What;
    EXPECT_TRUE(PeerTakes(peer, stamp, s.Carried)) << s.What << ": the peer refused it";
  }
}

TEST(SendTimestamps, AReadIsStampedFromTheClockReadWhenItBegan) {
  TFakeNode node;
  auto& stamps = relay::ServerMessages->SendTimestamps;
  SetClock(0);
  {
    const relay::TServerMessageList::TRead read(*relay::ServerMessages);
    SetClock(7);
    EXPECT_EQ(stamps.Next("a"), TS(0));
    EXPECT_EQ(stamps.Next("a"), TS(0) + "000001") << "repeats are still counted";
    EXPECT_EQ(stamps.ClockPart(), TS(0));
  }
  EXPECT_EQ(stamps.Next("a"), TS(7)) << "the clock again once the read is over";
}

TEST(SendTimestamps, TheCounterIsSixDigitsAndRollsOverIntoTheNextMillisecond) {
  TFakeNode node;
  auto& stamps = relay::ServerMessages->SendTimestamps;
  std::string previous = stamps.Next("x");
  ASSERT_EQ(previous, TS(0));
  for (std::uint32_t k = 1; k <= relay::TSendTimestamps::MaxCounter; ++k) {
    const std::string stamp = stamps.Next("x");
    // Byte-wise, each repeat sorts after the one before and before the next
    // millisecond, so a peer that compares whole stamps orders them too.
    ASSERT_LT(previous, stamp) << "repeat " << k;
    ASSERT_LT(stamp, TS(1)) << "repeat " << k;
    previous = stamp;
  }
  EXPECT_EQ(previous, TS(0) + "999999");
  EXPECT_EQ(stamps.Next("x"), TS(1)) << "past 999999 the clock part moves on";
  EXPECT_EQ(stamps.Next("x"), TS(1) + "000001");
  EXPECT_EQ(stamps.Next("y"), TS(1)) << "the clock is behind the clock part: it stays";
  SetClock(1);
  EXPECT_EQ(stamps.Next("x"), TS(1) + "000002") << "same millisecond, same repeats";
  EXPECT_EQ(stamps.ClockPart(), TS(1)) << "a LOGIN carries no counter";
}

TEST(SendTimestamps, LoginTakesTheLatestClockPartAndLaterStampsNeverGoBelowIt) {
  TFakeNode node;
  auto& stamps = relay::ServerMessages->SendTimestamps;
  EXPECT_EQ(stamps.Next("a"), TS(0));
  EXPECT_EQ(stamps.Next("a"), TS(0) + "000001");
  SetClock(-500);
  EXPECT_EQ(stamps.ClockPart(), TS(0));
  SetClock(7);
  EXPECT_EQ(stamps.ClockPart(), TS(7));
  SetClock(3);
  EXPECT_EQ(stamps.Next("a"), TS(7)) << "a LOGIN's clock part counts as issued";
}

TEST(SendTimestamps, ManyDistinctFramesInOneMillisecondStayBounded) {
  TFakeNode node;
  auto& stamps = relay::ServerMessages->SendTimestamps;
  const std::size_t most = relay::TSendTimestamps::MaxDistinctPerClockPart;
  for (std::size_t i = 0; i < most; ++i) {
    ASSERT_EQ(stamps.Next("d" + std::to_string(i)), TS(0)) << i;
  }
  EXPECT_EQ(stamps.Next("d0"), TS(0) + "000001") << "still remembered";
  EXPECT_EQ(stamps.Next("one too many"), TS(1)) << "the clock part moves on";
  EXPECT_EQ(stamps.Next("d0"), TS(1)) << "and forgets the millisecond before";
}

} // namespace
