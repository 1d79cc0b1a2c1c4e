#include "relaycore/Wire.h"

#include "platform/Platform.h"

#include <charconv>
#include <cstdio>

namespace relay {

void ExtractToken(std::string& Text, char Delim, std::string& Token) {
  const std::size_t at = Text.find(Delim);
  if (at == std::string::npos) {
    Token.swap(Text);
    Text.clear();
    return;
  }
  Token.assign(Text, 0, at);
  Text.erase(0, at + 1);
}

void ExtractToken(std::string_view& Text, char Delim, std::string& Token) {
  std::string_view token;
  ExtractToken(Text, Delim, token);
  Token.assign(token);
}

void AssignFrame(std::string& Out, std::initializer_list<std::string_view> Fields) {
  std::size_t length = Fields.size() == 0 ? 0 : Fields.size() - 1;
  for (std::string_view f : Fields) length += f.size();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, length).ptr;
  const auto n = static_cast<std::size_t>(written - digits);
  Out.clear();
  Out.reserve(n + 1 + length);
  Out.append(digits, n);
  Out.push_back(NUL);
  bool first = true;
  for (std::string_view f : Fields) {
    if (!first) Out.push_back(NUL);
    Out.append(f);
    first = false;
  }
}

std::string MakeFrame(std::string_view Payload) {
  std::string frame;
  AssignFrame(frame, {Payload});
  return frame;
}

std::string FormatTimestamp(const platform::TSystemTime& t) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%4d%2d%2d%2d%2d%2d%3d", t.Year, t.Month, t.Day,
                              t.Hour, t.Minute, t.Second, t.Millisecond);
  return std::string(text, static_cast<std::size_t>(n));
}

} // namespace relay
