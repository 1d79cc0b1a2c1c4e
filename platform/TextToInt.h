// Text-to-integer conversion shared by every number the system reads: frame
// lengths and integer settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Reads a signed 32-bit integer. Leading spaces (0x20 only) are skipped; then
// exactly one of: a sign followed by decimal digits, a hexadecimal prefix
// ("$", "x", "X", "0x", "0X") followed by at most eight significant hex digits
// (taken as the 32-bit pattern, so a set top bit gives a negative number), or
// decimal digits alone. Nothing may follow the digits. Decimal values must fit
// the signed 32-bit range.
std::optional<std::int32_t> TextToInt(std::string_view text);

} // namespace platform
