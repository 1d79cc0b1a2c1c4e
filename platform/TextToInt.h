// Text-to-integer conversion shared by every number the system reads: frame
// lengths and integer settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

namespace detail {
// Every form, the common one too.
std::optional<std::int32_t> TextToIntInAnyForm(std::string_view text);
} // namespace detail

// Reads a signed 32-bit integer. Leading spaces (0x20 only) are skipped; then
// exactly one of: a sign followed by decimal digits, a hexadecimal prefix
// ("$", "x", "X", "0x", "0X") followed by at most eight significant hex digits
// (taken as the 32-bit pattern, so a set top bit gives a negative number), or
// decimal digits alone. Nothing may follow the digits. Decimal values must fit
// the signed 32-bit range.
inline std::optional<std::int32_t> TextToInt(std::string_view text) {
  // The common form inline: up to nine decimal digits, the first of them not
  // 0, which cannot leave the range.
  if (!text.empty() && text.size() <= 9 && text.front() >= '1' && text.front() <= '9') {
    std::int32_t value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  }
  return detail::TextToIntInAnyForm(text);
}

} // namespace platform
