// Does the harness run the console under a wrapper, and refuse loudly what it cannot start?
#include "tests/e2e/ConsoleFixture.h"

#include "tests/support/Ports.h"

#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

namespace e2e {
namespace {

TEST(Harness, RunsTheConsoleUnderAWrapperThatExecsIt) {
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  TNodeOptions options;
  options.Wrapper = {"sh", "-c", "exec \"$0\" \"$@\""};
  options.Ini = config.IniText();
  options.ReadyPort = config.ClientPort;
  TNode node(options);

  ASSERT_TRUE(node.Ready()) << node.Stderr();
  const std::optional<TExit> exit = node.Stop();
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << node.Stderr();
}

TEST(Harness, AWrapperThatCannotBeFoundThrows) {
  TNodeOptions options;
  options.Wrapper = {"zorvik-no-such-wrapper"};
  EXPECT_THROW(TNode{options}, std::runtime_error);
}

TEST(Harness, AHeldPortIsNotFree) {
  const THeldPort held;
  EXPECT_FALSE(IsTcpPortFree(held.Port()));
}

// Outgoing connections take their local ports from the kernel's range; a
// port picked for a server from that range could be taken before it binds.
TEST(Harness, FreePortsLieBelowTheRangeOfOutgoingConnectionsAndDiffer) {
  int low = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  ASSERT_GT(low, 2048) << "no room below the range on this machine";
  const std::vector<int> ports = FreeTcpPorts(8);
  for (const int port : ports) {
    EXPECT_LT(port, low);
    EXPECT_TRUE(IsTcpPortFree(port)) << port;
  }
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
  EXPECT_LT(FreeTcpPort(), low);
}

} // namespace
} // namespace e2e
