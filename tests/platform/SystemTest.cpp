// Does the libuv platform hand out addresses first byte first, from the
// resolver and from the machine's interfaces? (Names in hosts files: the
// real-process identity tests.)
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using platform::TIPv4Address;

TEST(SystemAddresses, DottedTextResolvesToItsOwnBytesInOrder) {
  // A dotted text needs no lookup, so no name server is asked.
  EXPECT_EQ(platform::ResolveIPv4Addresses("198.51.100.7"),
            (std::vector<TIPv4Address>{{198, 51, 100, 7}}));
}

TEST(SystemAddresses, InterfacesIncludeTheLoopbackOne) {
  const std::vector<TIPv4Address> addresses = platform::InterfaceIPv4Addresses();
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), TIPv4Address{127, 0, 0, 1}),
            addresses.end());
}

} // namespace
