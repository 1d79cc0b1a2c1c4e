// What the tests ask of the system in one call: a failure's text, a whole
// file, a bounded wait on a descriptor.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace testsupport {

// "what: " and the text of errno.
std::string ErrnoText(const std::string& what);

// The file's bytes as they are; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Throws std::runtime_error when it cannot be written.
void WriteFile(const std::filesystem::path& path, const std::string& text);

// What is left until the deadline, as poll takes it: 0 once it has passed,
// a minute at most.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline);
// Waits for the events on fd; false at the deadline. Interrupted waits resume.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);

} // namespace testsupport
