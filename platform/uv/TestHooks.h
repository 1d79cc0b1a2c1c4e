// What platform tests may look at beneath the interface; never used by the
// relay core or the hosts.
#pragma once

#include "platform/Platform.h"

namespace platform::uv {

// The socket descriptor under a libuv connection, or -1 when it has none.
int DescriptorOf(const TConnection& connection);

// Replaces NodeMaxUnsentBytes, so that a test can reach the bound.
void SetNodeMaxUnsent(std::size_t bytes);
// The node's unsent bytes as counted for that bound.
std::size_t NodeUnsent();

} // namespace platform::uv
