// What platform tests may look at beneath the interface; never used by the
// relay core or the hosts.
#pragma once

#include "platform/Platform.h"

namespace platform::uv {

// The socket descriptor under a libuv connection, or -1 when it has none.
int DescriptorOf(const TConnection& connection);

// Replace NodeMaxUnsentBytes and NodeMaxLinkUnsentBytes, so that a test can
// reach the budgets.
void SetNodeMaxUnsent(std::size_t bytes);
void SetNodeMaxLinkUnsent(std::size_t bytes);
// The clients' unsent bytes as counted for their budget.
std::size_t NodeUnsent();

} // namespace platform::uv
