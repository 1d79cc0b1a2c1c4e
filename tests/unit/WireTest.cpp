// Do field cutting, frame building and timestamps produce exact bytes?
#include "relaycore/Wire.h"
#include "FakeNode.h"
#include "platform/fake/FakePlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iterator>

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

// The stamp clock's calendar is plain arithmetic: it must agree with the C
// library's UTC calendar across leap days, centuries and the epoch, and
// convert back to the same instant.
TEST(UnixMilliseconds, AgreesWithTheSystemCalendar) {
  const std::int64_t instants[] = {
      0,                   // 1970-01-01 00:00:00.000
      -1,                  // 1969-12-31 23:59:59.999
      951'782'400'123,     // 2000-02-29 00:00:00.123
      951'868'799'999,     // 2000-02-29 23:59:59.999
      4'107'542'400'000,   // 2100-03-01, the day after a century without a leap day
      1'797'411'787'045,   // 2026-12-16
      253'402'300'799'999, // 9999-12-31 23:59:59.999
  };
  for (const std::int64_t ms : instants) {
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm parts{};
    ASSERT_NE(gmtime_r(&seconds, &parts), nullptr);
    const platform::TSystemTime t = platform::FromUnixMilliseconds(ms);
    const int expected[] = {parts.tm_year + 1900,
                            parts.tm_mon + 1,
                            parts.tm_mday,
                            parts.tm_hour,
                            parts.tm_min,
                            parts.tm_sec,
                            static_cast<int>(ms - seconds * 1000)};
    const int got[] = {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond};
    EXPECT_TRUE(std::equal(std::begin(got), std::end(got), std::begin(expected))) << ms;
    EXPECT_EQ(platform::ToUnixMilliseconds(t), ms);
  }
}

TEST(ExtractToken, ViewFormCutsLikeTheTextForm) {
  // Fields of about the length where the view form stops scanning by hand.
  for (const std::string& input :
       {"a\0\0b"s, "abc"s, ""s, "\0"s, "x\0y\0"s, "1234567\0x"s, "12345678\0x"s, "123456789\0x"s,
        "12345678"s, "123456789"s, "0123456789abcdef0123\0tail\0"s}) {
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
