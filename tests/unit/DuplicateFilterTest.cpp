// Which server frames does the duplicate filter let through, and do the
// timestamps this node issues keep identical messages apart?
#include "FakeNode.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/Common.h"
#include "relaycore/Wire.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <unordered_set>

namespace {

using testing_support::TFakeNode;

const std::int64_t Base = relay::ToUnixMilliseconds({2026, 12, 15, 9, 3, 7, 45});

std::string TS(std::int64_t offsetMs) {
  return relay::FormatTimestamp(relay::FromUnixMilliseconds(Base + offsetMs));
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
      {"other message in the same millisecond", "A", TS(5), "m4", true},
      {"clock went back", "A", TS(-1000), "m5", false},
      {"empty origin is an origin", "", TS(0), "e1", true},
      {"empty origin, earlier", "", TS(-1), "e2", false},
      {"other origin, same bytes as A's", "B", TS(5), "m3", true},
      {"own identity again", relay::NodeIdentity, TS(9), "m9", false},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(relay::ServerMessages->IsNewMessage(s.Origin, s.Timestamp,
                                                  s.Origin + '\0' + s.Timestamp + '\0' + s.Payload),
              s.Accepted)
        << s.What;
  }
  EXPECT_EQ(relay::ServerMessages->Count(), 3) << "A, the empty origin and B; never our own";
  EXPECT_EQ(relay::ServerMessages->IndexOfOrigin(relay::NodeIdentity), -1);
  EXPECT_EQ(relay::ServerMessages->Items(0).Timestamp, TS(0)) << "the first timestamp stays";
}

TEST(DuplicateFilter, ForgetsRepeatsAfterAMinute) {
  TFakeNode node;
  auto& clock = platform::fake::World().Clock;
  const std::string payload = "A\0" + TS(5) + "\0FORWARD\0x";
  EXPECT_TRUE(relay::ServerMessages->IsNewMessage("A", TS(0), "A first"));
  EXPECT_TRUE(relay::ServerMessages->IsNewMessage("A", TS(5), payload));
  clock = relay::FromUnixMilliseconds(Base + 30'000);
  EXPECT_FALSE(relay::ServerMessages->IsNewMessage("A", TS(5), payload));
  clock = relay::FromUnixMilliseconds(Base + 61'000);
  EXPECT_TRUE(relay::ServerMessages->IsNewMessage("A", TS(5), payload));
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

TEST(SendTimestamps, IdenticalFramesTakeTheNextFreeMillisecond) {
  TFakeNode node;
  relay::TSendTimestamps stamps;
  EXPECT_EQ(stamps.Next("same"), TS(0));
  EXPECT_EQ(stamps.Next("same"), TS(1));
  EXPECT_EQ(stamps.Next("other"), TS(0)) << "distinct frames keep the clock's time";
  EXPECT_EQ(stamps.Next("same"), TS(2));
  EXPECT_EQ(stamps.Next("other"), TS(1));
  platform::fake::World().Clock = relay::FromUnixMilliseconds(Base + 10);
  EXPECT_EQ(stamps.Next("same"), TS(10)) << "the clock passed every bumped one";
}

TEST(SendTimestamps, CarryAcrossSecondAndDayBoundaries) {
  TFakeNode node;
  platform::fake::World().Clock = {2026, 12, 31, 23, 59, 59, 999};
  relay::TSendTimestamps stamps;
  EXPECT_EQ(stamps.Next("x"), "20261231235959999");
  EXPECT_EQ(stamps.Next("x"), "2027 1 1 0 0 0  0");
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
    ASSERT_EQ(recent.Remember(payload, now), !repeat) << "step " << step;
    if (!repeat) {
      model.emplace_back(payload, now);
      known.insert(payload);
    }
  }
}

TEST(RecentFrames, ForgetsTheOldestBeyondItsCapacity) {
  relay::TRecentFrames recent;
  const std::size_t extra = 10;
  for (std::size_t i = 0; i < relay::TRecentFrames::Capacity + extra; ++i) {
    ASSERT_TRUE(recent.Remember("f" + std::to_string(i), 0));
  }
  for (std::size_t i = 0; i < extra; ++i) {
    EXPECT_TRUE(recent.Remember("f" + std::to_string(i), 0)) << "the oldest are forgotten";
  }
  EXPECT_FALSE(recent.Remember("f" + std::to_string(relay::TRecentFrames::Capacity), 0));
}

} // namespace
