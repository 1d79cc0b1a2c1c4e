// Does the harness run the console under a wrapper, and refuse loudly what it cannot start?
#include "tests/e2e/ConsoleFixture.h"

#include "tests/support/Ports.h"

#include <stdexcept>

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

} // namespace
} // namespace e2e
