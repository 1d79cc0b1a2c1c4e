// Shared by the tests that link nodes: clients that have registered their
// name, exact collection of what a client receives, and a clean stop of
// named nodes.
#pragma once

#include "tests/e2e/ConsoleFixture.h"
#include "tests/support/Registration.h"
#include "tests/support/ServerFrames.h"
#include "tests/support/TNamedNode.h"
#include "tests/support/TNetwork.h"

#include <string>
#include <vector>

namespace e2e {

// Long enough for a stray frame to cross a few nodes on loopback.
inline constexpr auto LinkQuietPeriod = 300ms;

// Frames until `count` came, or none arrives for the timeout; then, with
// exactly count received, waits LinkQuietPeriod for any that should not come.
std::vector<std::string> ReceiveFrames(TClient& client, std::size_t count,
                                       std::chrono::milliseconds timeout = DefaultTimeout);

// SIGTERM; the node must end with status 0, having written nothing at all to
// stderr: neither a sanitizer report nor a complaint.
void ExpectCleanStop(TNamedNode& node);

// Fails the test, with the reason, when named nodes cannot be run here.
#define ASSERT_NAMED_NODES_WORK() ASSERT_EQ(::testsupport::NamedNodeProblem(), "")

} // namespace e2e
