#include "client/Escape.h"

namespace client {

std::string EscapeBody(std::string_view body) {
  std::string line;
  line.reserve(body.size());
  for (const char c : body) {
    switch (c) {
    case '\\':
      line += "\\\\";
      break;
    case '\n':
      line += "\\n";
      break;
    case '\0':
      line += "\\0";
      break;
    default:
      line += c;
    }
  }
  return line;
}

} // namespace client
