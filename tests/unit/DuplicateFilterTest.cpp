// Which server frames does the duplicate filter let through, and can its
// repeat memory be outrun?
#include "FakeNode.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/Common.h"
#include "relaycore/Wire.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <unordered_set>

namespace {

using testsupport::TFakeNode;

const std::int64_t Base = platform::ToUnixMilliseconds({2026, 12, 15, 9, 3, 7, 45});

std::string TS(std::int64_t offsetMs) {
  return relay::FormatTimestamp(platform::FromUnixMilliseconds(Base + offsetMs));
}

struct TFilterStep {
  const char* What;
  std::string Origin;
  std::string Timestamp;
  std::string Payload;
  bool Accepted;
};

TEST(DuplicateFilter, JudgesASequenceOfFrames) {
  TFakeNode node;
  relay::ComputeIdentity();
  ASSERT_EQ(relay::NodeIdentity, "10.0.0.5/testhost");
  const std::vector<TFilterStep> steps = {
      {"own identity, first sight", relay::NodeIdentity, TS(0), "m1", false},
      {"first frame of an origin", "A", TS(0), "m1", true},
      {"same frame by another path", "A", TS(0), "m1", false},
      {"other message of the first millisecond", "A", TS(0), "m2", true},
      {"later message", "A", TS(5), "m3", true},
      {"copy of the later message", "A", TS(5), "m3", false},
      {"the same bytes counted as a repeat", "A", TS(5) + "000001", "m3", true},
      {"other message in the same millisecond", "A", TS(5), "m4", true},
      {"clock went back", "A", TS(-1000), "m5", false},
      {"empty origin is an origin", "", TS(0), "e1", true},
      {"empty origin, earlier", "", TS(-1), "e2", false},
      {"other origin, same bytes as A's", "B", TS(5), "m3", true},
      {"own identity again", relay::NodeIdentity, TS(9), "m9", false},
      // Only clock parts are compared with the first timestamp.
      {"first sight of C is a repeat's stamp", "C", TS(7) + "000003", "c1", true},
      {"C's plain stamp of that millisecond", "C", TS(7), "c2", true},
      {"C's lower counter in that millisecond", "C", TS(7) + "000001", "c3", true},
      {"C's millisecond before, highest counter", "C", TS(6) + "999999", "c4", false},
      // A node that does not count its repeats: one millisecond's identical
      // frames are one frame here. Lost by design.
      {"uncounted node's frame", "D", TS(3), "same", true},
      {"its identical frame of that millisecond", "D", TS(3), "same", false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(relay::ServerMessages->IsNewMessage(s.Origin, s.Timestamp,
                                                  s.Origin + '\0' + s.Timestamp + '\0' + s.Payload),
              s.Accepted)
        << s.What;
  }
  EXPECT_EQ(relay::ServerMessages->Count(), 5) << "A, the empty origin, B, C, D; never our own";
  EXPECT_EQ(relay::ServerMessages->IndexOfOrigin(relay::NodeIdentity), -1);
  EXPECT_EQ(relay::ServerMessages->Items(0).Timestamp, TS(0)) << "the first timestamp stays";
}

TEST(DuplicateFilter, ForgetsRepeatsAfterAMinuteOfTheMonotonicClock) {
  TFakeNode node;
  auto& world = platform::fake::World();
  const std::string payload = "A\0" + TS(5) + "\0FORWARD\0x";
  EXPECT_TRUE(relay::ServerMessages->IsNewMessage("A", TS(0), "A first"));
  EXPECT_TRUE(relay::ServerMessages->IsNewMessage("A", TS(5), payload));
  world.Clock = platform::FromUnixMilliseconds(Base + 3'600'000);
  EXPECT_FALSE(relay::ServerMessages->IsNewMessage("A", TS(5), payload))
      << "a wall clock stepped on ages nothing";
  world.Monotonic += 30'000;
  EXPECT_FALSE(relay::ServerMessages->IsNewMessage("A", TS(5), payload));
  world.Monotonic += 31'000;
  EXPECT_TRUE(relay::ServerMessages->IsNewMessage("A", TS(5), payload));
  EXPECT_EQ(relay::ServerMessages->ForgottenEarly(), 0u) << "forgotten in their time";
}

// A read of a link judges its frames as the hub does: each one after the
// first is prefetched while the one before it is judged.
std::vector<bool> JudgeInOneRead(const std::vector<std::string_view>& payloads) {
  auto& filter = *relay::ServerMessages;
  const relay::TServerMessageList::TRead read(filter);
  std::vector<bool> judged;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (i + 1 < payloads.size()) filter.Prefetch(payloads[i + 1]);
    judged.push_back(filter.IsNewMessage("A", TS(1), payloads[i]));
  }
  return judged;
}

TEST(DuplicateFilter, AReadJudgesItsPrefetchedFramesByTheirOwnBytes) {
  TFakeNode node;
  auto& world = platform::fake::World();
  std::string buffer = "A|one A|two A|one";
  const std::string_view bytes = buffer;
  EXPECT_EQ(JudgeInOneRead({bytes.substr(0, 5), bytes.substr(6, 5), bytes.substr(12, 5)}),
            (std::vector<bool>{true, true, false}))
      << "a prefetched frame is a repeat of its equal";
  const std::string copy = "A|two";
  EXPECT_FALSE(relay::ServerMessages->IsNewMessage("A", TS(1), copy))
      << "remembered by the hash its prefetch took";

  {
    // A read that stops before it judges the frame it prefetched; the same
    // place in the read buffer holds other bytes at the next read.
    const relay::TServerMessageList::TRead read(*relay::ServerMessages);
    relay::ServerMessages->Prefetch(bytes.substr(12, 5));
  }
  buffer.replace(12, 5, "A|ten");
  EXPECT_EQ(JudgeInOneRead({bytes.substr(12, 5)}), std::vector<bool>{true})
      << "no hash outlives the read it was taken in";

  // One read is judged at the time it began.
  world.Monotonic += 59'999;
  {
    const relay::TServerMessageList::TRead read(*relay::ServerMessages);
    world.Monotonic += 2;
    EXPECT_FALSE(relay::ServerMessages->IsNewMessage("A", TS(1), copy));
  }
  EXPECT_TRUE(relay::ServerMessages->IsNewMessage("A", TS(1), copy)) << "a minute old after it";
}

// Fills the repeat memory to the brim with frames of origin "C", within one
// instant of the monotonic clock.
void FillWithOthers(std::size_t count) {
  const std::string stamp = TS(0);
  std::string payload = "C|";
  for (std::size_t i = 0; i < count; ++i) {
    payload.resize(2);
    payload += std::to_string(i);
    ASSERT_TRUE(relay::ServerMessages->IsNewMessage("C", stamp, payload));
  }
}

struct TFloorStep {
  const char* What;
  std::string Timestamp;
  std::string Payload;
  bool Accepted;
};

TEST(DuplicateFilter, AFrameForgottenEarlyKeepsItsOriginsLateCopiesOut) {
  TFakeNode node;
  auto& filter = *relay::ServerMessages;
  ASSERT_TRUE(filter.IsNewMessage("A", TS(0), "a first"));
  ASSERT_TRUE(filter.IsNewMessage("A", TS(100), "a hundred"));
  FillWithOthers(relay::TRecentFrames::Capacity - 4);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(filter.IsNewMessage("B", TS(0), "b first"));
  ASSERT_TRUE(filter.IsNewMessage("B", TS(100), "b hundred"));
  EXPECT_EQ(filter.ForgottenEarly(), 0u);
  // Two more push out A's frames, well within their minute.
  const std::string later = TS(5'000'000);
  ASSERT_TRUE(filter.IsNewMessage("C", later + "000001", "more 1"));
  ASSERT_TRUE(filter.IsNewMessage("C", later + "000002", "more 2"));
  EXPECT_EQ(filter.ForgottenEarly(), 2u);

  const std::vector<TFloorStep> steps = {
      {"late copy of a forgotten frame", TS(100), "a hundred", false},
      {"another frame at the floor", TS(100), "a other", false},
      {"below the floor, above the first", TS(50), "a fifty", false},
      {"a repeat's counter above the floor", TS(100) + "000001", "a counted", true},
      {"later than the floor", TS(101), "a later", true},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(filter.IsNewMessage("A", s.Timestamp, s.Payload), s.Accepted) << s.What;
  }
  EXPECT_FALSE(filter.IsNewMessage("B", TS(100), "b hundred"))
      << "B's frame is still remembered: its copy is refused as a repeat";
  EXPECT_TRUE(filter.IsNewMessage("B", TS(50), "b fifty")) << "A's floor is A's alone";
}

TEST(DuplicateFilter, PastTheOriginCapFramesAreJudgedByRepeatsOnly) {
  TFakeNode node;
  for (std::size_t i = 0; i < relay::TServerMessageList::MaxOrigins; ++i) {
    const std::string origin = "n" + std::to_string(i);
    ASSERT_TRUE(relay::ServerMessages->IsNewMessage(origin, TS(0), origin));
  }
  EXPECT_TRUE(relay::ServerMessages->IsNewMessage("late", TS(0), "late 1"));
  EXPECT_FALSE(relay::ServerMessages->IsNewMessage("late", TS(0), "late 1"));
  EXPECT_TRUE(relay::ServerMessages->IsNewMessage("late", TS(-5), "late 2"));
  EXPECT_EQ(relay::ServerMessages->Count(),
            static_cast<int>(relay::TServerMessageList::MaxOrigins));
  EXPECT_EQ(relay::ServerMessages->IndexOfOrigin("late"), -1);
}

} // namespace

namespace {

// The repeat memory against a plain model of it, under churn: payloads from a
// small pool recur, the clock moves in steps, old frames are forgotten.
TEST(RecentFrames, AgreesWithAModelUnderChurn) {
  relay::TRecentFrames recent;
  std::deque<std::pair<std::string, std::int64_t>> model; // oldest first
  std::unordered_set<std::string> known;
  std::mt19937 random(7);
  std::int64_t now = 0;
  for (int step = 0; step < 100'000; ++step) {
    now += static_cast<std::int64_t>(random() % 3);
    const std::string payload = "frame " + std::to_string(random() % 50'000);
    while (!model.empty() &&
           now - model.front().second > relay::TRecentFrames::MaxAgeMilliseconds) {
      known.erase(model.front().first);
      model.pop_front();
    }
    const bool repeat = known.count(payload) > 0;
    ASSERT_EQ(recent.Remember(payload, now, 0, "t"), !repeat) << "step " << step;
    if (!repeat) {
      model.emplace_back(payload, now);
      known.insert(payload);
    }
  }
}

struct TKeyCase {
  const char* What;
  std::string Forgotten; // the timestamp a floor was raised to
  std::string Later;     // a timestamp that comes after
  bool Refused;
};

// A floor keeps at most 23 bytes of a timestamp; one cut short must still
// refuse every timestamp that began the same.
TEST(StampKey, AFloorCoversWhatItWasRaisedToAndAnyLongerTextItCut) {
  const std::string clock = "20261215 9 3 7 45";
  const std::string counted = clock + "000007";
  const std::string overlong = counted + "-and-more";
  const std::vector<TKeyCase> cases = {
      {"the same stamp", counted, counted, true},
      {"an earlier counter", counted, clock + "000006", true},
      {"the plain clock part", counted, clock, true},
      {"a later counter", counted, clock + "000008", false},
      {"a cut stamp itself", overlong, overlong, true},
      {"a longer text beginning the same", overlong, counted + "-zzz", true},
      {"the cut stamp's 23 bytes", overlong, counted, true},
      {"a later counter than the cut one's", overlong, clock + "000008", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay::TStampKey::Of(c.Forgotten).Covers(c.Later), c.Refused) << c.What;
  }
  const auto key = relay::TStampKey::Of(counted);
  EXPECT_TRUE(relay::TStampKey::Of(overlong).SortsAfter(key));
  EXPECT_FALSE(key.SortsAfter(relay::TStampKey::Of(overlong)));
  EXPECT_TRUE(relay::TStampKey::Of(clock + "000008").SortsAfter(relay::TStampKey::Of(overlong)));
}

TEST(RecentFrames, ForgetsTheOldestBeyondItsCapacity) {
  relay::TRecentFrames recent;
  const std::size_t extra = 10;
  for (std::size_t i = 0; i < relay::TRecentFrames::Capacity + extra; ++i) {
    ASSERT_TRUE(recent.Remember("f" + std::to_string(i), 0, 1, "t"));
  }
  EXPECT_EQ(recent.ForgottenEarly(), extra);
  EXPECT_EQ(recent.Size(), relay::TRecentFrames::Capacity);
  for (std::size_t i = 0; i < extra; ++i) {
    EXPECT_TRUE(recent.Remember("f" + std::to_string(i), 0, 2, "t")) << "the oldest are forgotten";
  }
  EXPECT_FALSE(recent.Remember("f" + std::to_string(relay::TRecentFrames::Capacity), 0, 1, "t"));
  EXPECT_TRUE(recent.BelowFloor(1, "t"));
  EXPECT_FALSE(recent.BelowFloor(1, "t000001"));
  EXPECT_FALSE(recent.BelowFloor(2, "t")) << "origin 2 lost nothing early yet";
}

} // namespace
