// What differs between the systems the libuv platform runs on and libuv does
// not hide: the host facts of Platform.h (computer name, the host's address,
// the executable's path), StopSignals of Loop.h and what is declared here.
// HostPosix.cpp and HostWindows.cpp each define all of it; the build picks one.
#pragma once

#include "platform/Platform.h"
#include "platform/uv/Loop.h" // StopSignals

#include <uv.h>

#include <string>

namespace platform::uv {

// A write to a peer that has gone must fail with an error, not end the process.
void IgnoreBrokenPipes();
// Freed send buffers of a megabyte or more go back to the system, where its
// allocator can be told so.
void ReturnLargeBuffersToTheSystem();

// Sets the keepalive options on the handle's socket; the text of the first
// failure, or empty.
std::string SetKeepAliveOptions(const uv_tcp_t& tcp, const TKeepAlive& settings);

// A socket's number, for tests that look at it from outside; -1 when none.
int DescriptorNumber(const uv_tcp_t& tcp);

} // namespace platform::uv
