#include "service/ServiceLog.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <iostream>

namespace service {

namespace {

void LogLine(const char* priority, const std::string& message) {
  std::string line = priority + message;
  // The journal takes each line for an entry of its own.
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line += '\n';
  std::cerr << line << std::flush;
}

} // namespace

void LogError(const std::string& message) { LogLine(SD_ERR, message); }

void LogWarning(const std::string& message) { LogLine(SD_WARNING, message); }

} // namespace service
