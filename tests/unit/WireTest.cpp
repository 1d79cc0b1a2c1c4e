// Do field cutting, frame building and timestamps produce exact bytes?
#include "relaycore/Wire.h"
#include "FakeNode.h"
#include "platform/fake/FakePlatform.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(ExtractToken, CutsFieldsAndDelimiters) {
  std::string text = "a\0\0b"s;
  std::string token = "old";
  relay::ExtractToken(text, '\0', token);
  EXPECT_EQ(token, "a");
  relay::ExtractToken(text, '\0', token);
  EXPECT_EQ(token, "");
  relay::ExtractToken(text, '\0', token);
  EXPECT_EQ(token, "b");
  EXPECT_EQ(text, "");
  relay::ExtractToken(text, '\0', token);
  EXPECT_EQ(token, "");
  EXPECT_EQ(text, "");
}

TEST(ExtractToken, TakesEverythingWithoutDelimiter) {
  std::string text = "abc";
  std::string token;
  relay::ExtractToken(text, '\0', token);
  EXPECT_EQ(token, "abc");
  EXPECT_EQ(text, "");
}

TEST(MakeFrame, WritesTheDecimalLength) {
  EXPECT_EQ(relay::MakeFrame("123456789"), "9\0"
                                           "123456789"s);
  EXPECT_EQ(relay::MakeFrame("1234567890"), "10\0001234567890"s);
  EXPECT_EQ(relay::MakeFrame("FORWARD\0hi"s), "10\0FORWARD\0hi"s);
}

TEST(MakeFrame, WorkedExampleForwardFrame) {
  const std::string client = "20\0alice\0FORWARD\0bob\0hi"s;
  ASSERT_EQ(client.size(), 23u);
  std::string out;
  relay::AssignFrame(out, {"10.0.0.5/HOSTA", "2026121509 3 7 45", "FORWARD", client});
  EXPECT_EQ(out, "64\00010.0.0.5/HOSTA\0"
                 "2026121509 3 7 45\0FORWARD\0"s +
                     client);
}

struct TTimeCase {
  platform::TSystemTime Time;
  std::string Expected;
};

class FormatTimestampTest : public testing::TestWithParam<TTimeCase> {};

TEST_P(FormatTimestampTest, PadsWithSpaces) {
  platform::fake::World().Clock = GetParam().Time;
  const std::string text = relay::FormatTimestamp();
  EXPECT_EQ(text, GetParam().Expected);
  EXPECT_EQ(text.size(), 17u);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, FormatTimestampTest,
    testing::Values(TTimeCase{{2026, 1, 5, 9, 3, 7, 45}, "2026 1 5 9 3 7 45"},
                    TTimeCase{{2026, 10, 7, 23, 59, 59, 7}, "202610 7235959  7"},
                    TTimeCase{{2027, 12, 31, 0, 0, 0, 999}, "20271231 0 0 0999"},
                    TTimeCase{{2026, 3, 14, 15, 9, 26, 0}, "2026 31415 926  0"}));

TEST(FormatTimestamp, LaterInstantsSortHigher) {
  auto& clock = platform::fake::World().Clock;
  clock = {2026, 9, 30, 23, 59, 59, 999};
  const std::string before = relay::FormatTimestamp();
  clock = {2026, 10, 1, 0, 0, 0, 0};
  EXPECT_LT(before, relay::FormatTimestamp());
}

} // namespace

namespace {

TEST(ExtractToken, ViewFormCutsLikeTheTextForm) {
  for (const std::string& input : {"a\0\0b"s, "abc"s, ""s, "\0"s, "x\0y\0"s}) {
    std::string text = input;
    std::string_view view = input;
    std::string token;
    std::string_view viewToken;
    for (int i = 0; i < 4; ++i) {
      relay::ExtractToken(text, '\0', token);
      relay::ExtractToken(view, '\0', viewToken);
      EXPECT_EQ(viewToken, token);
      EXPECT_EQ(view, text);
    }
  }
}

} // namespace
