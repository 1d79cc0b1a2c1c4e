#include "tests/support/ServerFrames.h"

#include "tests/support/Frames.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace testsupport {
namespace {

constexpr std::array<std::size_t, 7> FieldWidths{4, 2, 2, 2, 2, 2, 3};

} // namespace

std::string TimestampText(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<milliseconds>(at.time_since_epoch());
  const std::time_t seconds =
      static_cast<std::time_t>(duration_cast<std::chrono::seconds>(sinceEpoch).count());
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  const auto millisecond = static_cast<int>(sinceEpoch.count() % 1000);
  char text[96]; // room for any int in every field
  std::snprintf(text, sizeof text, "%4d%2d%2d%2d%2d%2d%3d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millisecond);
  return text;
}

std::string TTimestamps::Next() {
  using namespace std::chrono;
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  Last = now > Last ? now : Last + 1ms;
  return TimestampText(Last);
}

std::string LoginFrame(std::string_view origin, std::string_view timestamp,
                       std::optional<std::string_view> password) {
  std::string payload = Fields({origin, timestamp, "LOGIN"});
  if (password) {
    payload.push_back('\0');
    payload.append(*password);
  }
  return Frame(payload);
}

std::string ForwardFrame(std::string_view origin, std::string_view timestamp,
                         std::string_view clientFrame) {
  return Frame(Fields({origin, timestamp, "FORWARD", clientFrame}));
}

std::optional<TServerFrame> ParseServerFrame(std::string_view frame) {
  const std::size_t nul = frame.find('\0');
  if (nul == std::string_view::npos || nul == 0) return std::nullopt;
  std::size_t length = 0;
  for (char c : frame.substr(0, nul)) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  std::string_view payload = frame.substr(nul + 1);
  if (payload.size() != length) return std::nullopt;
  TServerFrame fields;
  for (std::string* field : {&fields.Origin, &fields.Timestamp, &fields.Command}) {
    const std::size_t end = payload.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    field->assign(payload.substr(0, end));
    payload.remove_prefix(end + 1);
  }
  fields.Rest.assign(payload);
  return fields;
}

bool IsTimestampText(std::string_view text) {
  if (text.size() != 17) return false;
  std::size_t at = 0;
  for (std::size_t width : FieldWidths) {
    const std::string_view field = text.substr(at, width);
    at += width;
    std::size_t i = 0;
    while (i + 1 < field.size() && field[i] == ' ') ++i;
    for (; i < field.size(); ++i) {
      if (field[i] < '0' || field[i] > '9') return false;
    }
  }
  return true;
}

} // namespace testsupport
