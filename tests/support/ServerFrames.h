// Builders and a reader of the frames that relay servers exchange, for tests
// that play a server and for comparing what a node sends to its peers. A
// server payload is Origin NUL Timestamp NUL Command NUL rest, where Origin is
// a node's "a.b.c.d/NAME" and Timestamp 17 bytes of space-padded UTC time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// Year, month, day, hour, minute, second and millisecond in UTC, written
// "%4d%2d%2d%2d%2d%2d%3d" (padded with spaces), as nodes stamp their frames.
std::string TimestampText(std::chrono::system_clock::time_point at);

// Timestamps of one origin: the clock's, but each strictly later than the
// one before, so a node's duplicate filter takes every frame made with them.
class TTimestamps {
public:
  std::string Next();

private:
  std::chrono::system_clock::time_point Last;
};

// No password: the frame ends after "LOGIN", with no field for one.
std::string LoginFrame(std::string_view origin, std::string_view timestamp,
                       std::optional<std::string_view> password);
std::string ForwardFrame(std::string_view origin, std::string_view timestamp,
                         std::string_view clientFrame);

struct TServerFrame {
  std::string Origin;
  std::string Timestamp;
  std::string Command;
  std::string Rest; // after the NUL that ends Command: a client frame for FORWARD
};

// The fields of a whole frame (length text included), or none when it is not
// one decimal length, NUL and a payload of that length with three NULs.
std::optional<TServerFrame> ParseServerFrame(std::string_view frame);

// Whether text has the shape of a timestamp text (17 bytes, digits right
// aligned in fields of 4, 2, 2, 2, 2, 2 and 3, padded with spaces).
bool IsTimestampText(std::string_view text);

} // namespace testsupport
