#include "tests/support/Frames.h"

#include <cstdio>

namespace testsupport {

std::string Fields(std::initializer_list<std::string_view> fields) {
  std::string payload;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) payload.push_back('\0');
    payload.append(field);
    first = false;
  }
  return payload;
}

std::string Frame(std::string_view payload) {
  std::string frame = std::to_string(payload.size());
  frame.push_back('\0');
  frame.append(payload);
  return frame;
}

std::string ClientFrame(std::string_view sender, std::string_view command,
                        std::string_view recipient, std::string_view body) {
  return Frame(Fields({sender, command, recipient, body}));
}

std::string DeliveryFrame(std::string_view body, std::string_view command) {
  return Frame(Fields({command, body}));
}

std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      text += "\\0";
    } else if (byte == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    } else {
      text.push_back(static_cast<char>(byte));
    }
  }
  return text;
}

} // namespace testsupport
