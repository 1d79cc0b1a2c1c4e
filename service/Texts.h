// What both service editions are called and say, whatever runs them.
#pragma once

namespace service {

// The name its service manager knows it by (the unit, the Service Control
// Manager's entry and event source), and the name it shows.
inline constexpr const char* ServiceName = "ZorvikService";
inline constexpr const char* DisplayName = "Zorvik Server";
// Begins the report of a start that failed; the reason follows.
inline constexpr const char* FailedOnStart = "Service failed on start: ";

} // namespace service
