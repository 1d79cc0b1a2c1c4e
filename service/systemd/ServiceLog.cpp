#include "service/systemd/ServiceLog.h"

#include <iostream>

namespace service {

void LogError(const std::string& message) { WriteLogLine(platform::TLogLevel::Error, message); }

void WriteLogLine(platform::TLogLevel level, const std::string& message) {
  std::cerr << platform::JournalLogLine(level, message) + '\n' << std::flush;
}

} // namespace service
