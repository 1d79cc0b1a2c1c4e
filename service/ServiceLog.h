// The service's reports: lines on standard error, each with an sd-daemon
// priority prefix, which the journal files with that priority.
#pragma once

#include <string>

namespace service {

// One "<3>" line; line breaks inside the message become spaces.
void LogError(const std::string& message);
// One "<4>" line, likewise: what the node did to protect itself.
void LogWarning(const std::string& message);

} // namespace service
