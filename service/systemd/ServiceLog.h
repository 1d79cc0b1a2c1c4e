// The service's reports: lines on standard error, each with an sd-daemon
// priority prefix, which the journal files with that priority.
#pragma once

#include "platform/EventLog.h"

#include <string>

namespace service {

// One "<3>" line; line breaks inside the message become spaces.
void LogError(const std::string& message);
// The event log's sink: one line with the level's priority.
void WriteLogLine(platform::TLogLevel level, const std::string& message);

} // namespace service
