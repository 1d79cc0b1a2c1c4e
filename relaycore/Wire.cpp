#include "relaycore/Wire.h"

#include "platform/Platform.h"

#include <charconv>
#include <cstdio>
#include <cstring>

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

std::size_t TFrameHead::WriteLength(std::size_t PayloadLength) {
  // Twenty digits at most, a NUL, and room for the FORWARD field.
  char* end = std::to_chars(Bytes, Bytes + 20, PayloadLength).ptr;
  *end++ = NUL;
  return static_cast<std::size_t>(end - Bytes);
}

void AssignFrame(std::string& Out, std::initializer_list<std::string_view> Fields) {
  std::size_t length = Fields.size() == 0 ? 0 : Fields.size() - 1;
  for (std::string_view f : Fields) length += f.size();
  const TFrameHead head(length);
  // Sized once and filled in place: appending field by field cost more than
  // the copying.
  Out.resize(head.Text().size() + length);
  char* at = Out.data();
  std::memcpy(at, head.Text().data(), head.Text().size());
  at += head.Text().size();
  bool first = true;
  for (std::string_view f : Fields) {
    if (!first) *at++ = NUL;
    if (!f.empty()) std::memcpy(at, f.data(), f.size());
    at += f.size();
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
