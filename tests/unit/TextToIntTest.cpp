// Which texts does the length and setting conversion accept, and as what?
#include "platform/TextToInt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct TCase {
  std::string Text;
  std::optional<std::int32_t> Expected;
};

class TextToIntTest : public testing::TestWithParam<TCase> {};

TEST_P(TextToIntTest, Converts) {
  EXPECT_EQ(platform::TextToInt(GetParam().Text), GetParam().Expected)
      << "text: [" << GetParam().Text << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TextToIntTest,
    testing::Values(
        // Accepted forms.
        TCase{"20", 20}, TCase{" 20", 20}, TCase{"   20", 20}, TCase{"+20", 20}, TCase{"-20", -20},
        TCase{"$14", 20}, TCase{"x14", 20}, TCase{"X14", 20}, TCase{"0x14", 20}, TCase{"0X14", 20},
        TCase{"0x1A0A", 6666}, TCase{"$1a0a", 6666}, TCase{"007", 7}, TCase{"0", 0},
        TCase{"999999999", 999999999}, TCase{"1000000000", 1000000000},
        TCase{"2147483647", 2147483647}, TCase{"-2147483648", INT32_MIN},
        TCase{"00000000002147483647", 2147483647}, TCase{"$7FFFFFFF", 2147483647},
        TCase{"$FFFFFFFF", -1}, TCase{"$80000000", INT32_MIN}, TCase{"$00000000FFFFFFFF", -1},
        TCase{"0x", std::nullopt},
        // Refused forms.
        TCase{"", std::nullopt}, TCase{"   ", std::nullopt}, TCase{"+", std::nullopt},
        TCase{"-", std::nullopt}, TCase{"$", std::nullopt}, TCase{"\t20", std::nullopt},
        TCase{"20 ", std::nullopt}, TCase{"2 0", std::nullopt}, TCase{"- 5", std::nullopt},
        TCase{"-$5", std::nullopt}, TCase{"+0x5", std::nullopt}, TCase{"abc", std::nullopt},
        TCase{"2147483648", std::nullopt}, TCase{"-2147483649", std::nullopt},
        TCase{"99999999999999999999999", std::nullopt}, TCase{"$100000000", std::nullopt},
        TCase{"0x1G", std::nullopt}, TCase{"1e3", std::nullopt},
        TCase{std::string("2\0", 2), std::nullopt}));

} // namespace
