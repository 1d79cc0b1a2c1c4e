// Do -HELP, -VERSION and -CHECK answer in the service's switch style without
// starting anything, and is the refusal to run by hand a plain line on a
// terminal?
#include "tests/service/ServiceFixture.h"
#include "tests/support/Ports.h"

#include <gmock/gmock.h>

#include <optional>

namespace servicetest {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct TSwitchRun {
  TExit Exit;
  std::string Stdout;
  std::string Stderr;
  std::string Dir;
};

// With both ports held: a service that tried to listen would fail on them.
TSwitchRun RunSwitch(const std::vector<std::string>& arguments, std::vector<TPeer> peers = {}) {
  THeldPort client;
  THeldPort server;
  TNodeConfig config;
  config.ClientPort = client.Port();
  config.ServerPort = server.Port();
  config.ServerPassword = "pw";
  config.Peers = std::move(peers);
  TNodeOptions options = ServiceOptions(config, nullptr);
  options.Arguments = arguments;
  TNode node(options);
  const std::optional<TExit> exit = node.WaitExit(ExitTimeout);
  if (!exit) ADD_FAILURE() << "still running: " << node.Kill().Describe();
  return {exit.value_or(TExit{}), node.Stdout(), node.Stderr(), node.Dir().string()};
}

TEST(ServiceSwitches, HelpInAnySpellingListsTheSwitchesAndTheIni) {
  for (const char* spelling : {"-HELP", "/help", "-Help"}) {
    SCOPED_TRACE(spelling);
    const TSwitchRun run = RunSwitch({spelling});
    EXPECT_TRUE(run.Exit.Clean()) << run.Exit.Describe() << "\n" << run.Stderr;
    EXPECT_EQ(run.Stderr, "");
    EXPECT_THAT(run.Stdout, StartsWith("Usage: ZorvikService"));
    for (const char* named : {"-INSTALL", "-UNINSTALL", "-SILENT", "-CHECK", "-VERSION", "SIGHUP"})
      EXPECT_THAT(run.Stdout, HasSubstr(named));
    EXPECT_THAT(run.Stdout, HasSubstr("Configuration file: " + run.Dir + "/ZorvikSrv.ini\n"));
  }
}

TEST(ServiceSwitches, VersionIsOneLine) {
  for (const char* spelling : {"-VERSION", "/Version"}) {
    SCOPED_TRACE(spelling);
    const TSwitchRun run = RunSwitch({spelling});
    EXPECT_TRUE(run.Exit.Clean()) << run.Exit.Describe();
    EXPECT_EQ(run.Stdout, "ZorvikService 0.0.3\n");
    EXPECT_EQ(run.Stderr, "");
  }
}

TEST(ServiceSwitches, CheckExitsOneOnlyWhenTheStartWouldFail) {
  const TSwitchRun good = RunSwitch({"/check"});
  EXPECT_TRUE(good.Exit.Clean()) << good.Exit.Describe() << "\n" << good.Stdout;
  EXPECT_THAT(good.Stdout, StartsWith("Configuration: " + good.Dir + "/ZorvikSrv.ini\n"));
  EXPECT_EQ(good.Stderr, "");

  const TSwitchRun bad = RunSwitch({"-CHECK"}, {TPeer{"", 7000, ""}});
  EXPECT_EQ(bad.Exit.Code, 1) << bad.Stdout;
  EXPECT_THAT(StderrLines(bad.Stdout),
              Contains("ZorvikSrv.ini:8: [Server1] has no IP; the node cannot start"));
}

TEST(ServiceSwitches, RefusalOnATerminalHasNoJournalPrefix) {
  // script gives the program a terminal and copies what it writes there.
  TNodeOptions options;
  options.Program = ServicePath();
  options.OwnComputer = false;
  options.Wrapper = {"sh", "-c", "unset NOTIFY_SOCKET; exec script -qec \"$0\" /dev/null"};
  TNode node(options);
  const std::optional<TExit> exit = node.WaitExit(ExitTimeout);
  ASSERT_TRUE(exit.has_value());
  EXPECT_NE(exit->Code, 0);
  EXPECT_THAT(node.Stdout(), StartsWith("ZorvikService runs only when systemd starts it"));
  EXPECT_THAT(node.Stdout(), Not(HasSubstr("<3>")));
}

} // namespace
} // namespace servicetest
