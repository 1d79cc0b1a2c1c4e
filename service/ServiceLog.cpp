#include "service/ServiceLog.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <iostream>

namespace service {

void LogError(const std::string& message) {
  std::string line = SD_ERR + message;
  // The journal takes each line for an entry of its own.
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  std::cerr << line << std::flush;
}

} // namespace service
