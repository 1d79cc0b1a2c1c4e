#include "platform/Platform.h"

namespace platform {
namespace {

constexpr std::int64_t MillisecondsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

} // namespace

std::int64_t ToUnixMilliseconds(const TSystemTime& t) {
  const std::int64_t days = DaysFromCivil(t.Year, t.Month, t.Day);
  return days * MillisecondsPerDay + ((t.Hour * 60LL + t.Minute) * 60LL + t.Second) * 1000LL +
         t.Millisecond;
}

TSystemTime FromUnixMilliseconds(std::int64_t ms) {
  std::int64_t days = ms / MillisecondsPerDay;
  std::int64_t rest = ms % MillisecondsPerDay;
  if (rest < 0) {
    rest += MillisecondsPerDay;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  TSystemTime t;
  t.Year = static_cast<int>(yoe + era * 400 + (m <= 2));
  t.Month = m;
  t.Day = d;
  t.Hour = static_cast<int>(rest / 3'600'000);
  t.Minute = static_cast<int>(rest / 60'000 % 60);
  t.Second = static_cast<int>(rest / 1000 % 60);
  t.Millisecond = static_cast<int>(rest % 1000);
  return t;
}

} // namespace platform
