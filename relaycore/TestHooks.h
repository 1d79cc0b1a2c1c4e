// What tests may set beneath the relay core's interface; never used by the
// relay core itself or by the shipped hosts.
#pragma once

#include <cstddef>

namespace relay {

// Replaces MaxClientInputBytes for client hubs made from now on (a test
// build of a host sets it before the relay process starts; a unit test
// before its node), so that a test can reach the bound.
void SetClientMaxInput(std::size_t bytes);

} // namespace relay
