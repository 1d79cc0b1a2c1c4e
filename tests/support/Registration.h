// Registering a client under a name, as every real-process test and the
// benchmark do it. A connection takes its name from the Sender of the frames
// it sends, after delivering each one, so a bare frame bearing the name goes
// first and a message from the name to itself follows: its one delivery back
// proves that the node has handled both, and all the client sent before.
#pragma once

#include "tests/support/TClient.h"

#include <chrono>
#include <string>
#include <string_view>

namespace testsupport {

// The bytes that register name: the bare frame, then the message to itself
// carrying body.
std::string RegisterFrames(std::string_view name, std::string_view body);

// Sends RegisterFrames and waits for the delivery of body to come back.
// Empty when it did; otherwise what went wrong, with what came instead.
std::string RegisterAndWait(TClient& client, std::string_view name, std::string_view body,
                            std::chrono::milliseconds timeout = DefaultTimeout);

// A new client of 127.0.0.1:port, registered with the body "registered
// <name>"; throws std::runtime_error with what RegisterAndWait said when that
// fails.
TClient Registered(int port, std::string_view name);

} // namespace testsupport
