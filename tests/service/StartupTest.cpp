// Does the service refuse to run without a service manager waiting for it,
// saying what to do instead and starting nothing, and does a start that fails
// end it with "Service failed on start: ..." and a non-zero status?
#include "tests/service/ServiceFixture.h"
#include "tests/support/PeerListener.h"
#include "tests/support/Ports.h"

#include <gmock/gmock.h>

#include <optional>

namespace servicetest {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the service to its end; a failed exit is expected.
void ExpectFailedExit(TNode& node) {
  const std::optional<TExit> exit = node.WaitExit(ExitTimeout);
  ASSERT_TRUE(exit.has_value()) << "still running";
  EXPECT_EQ(exit->Signal, 0) << exit->Describe() << "\n" << node.Stderr();
  EXPECT_NE(exit->Code, 0) << node.Stderr();
  EXPECT_EQ(node.Stdout(), "");
  EXPECT_EQ(SanitizerReport(node.Stderr()), "");
}

const auto SaysWhatToDoInstead = AllOf(StartsWith("<3>"), HasSubstr("NOTIFY_SOCKET"),
                                       HasSubstr("-INSTALL"), HasSubstr("ZorvikConsole"));

TEST(ServiceStartup, WithoutNotifySocketSaysWhatToDoAndOpensNoListener) {
  // Had it tried to listen, it would have failed on these.
  THeldPort clientPort;
  THeldPort serverPort;
  TNodeConfig config;
  config.ClientPort = clientPort.Port();
  config.ServerPort = serverPort.Port();
  TNode node(ServiceOptions(config, nullptr));

  ExpectFailedExit(node);
  EXPECT_THAT(StderrLines(node.Stderr()), ElementsAre(SaysWhatToDoInstead));
  EXPECT_THAT(node.Stderr(), Not(HasSubstr("failed on start")));
}

TEST(ServiceStartup, WithoutNotifySocketDialsNoPeer) {
  TPeerListener peer;
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.Peers.push_back({"127.0.0.1", peer.Port(), ""});
  TNode node(ServiceOptions(config, nullptr));

  ExpectFailedExit(node);
  EXPECT_THAT(StderrLines(node.Stderr()), ElementsAre(SaysWhatToDoInstead));
  // A connection made and closed since would still wait to be accepted.
  EXPECT_FALSE(peer.Accept(0ms).has_value());
}

void ExpectFailureOnTakenPort(bool clientPortTaken) {
  THeldPort held;
  TNodeConfig config = TNodeConfig::WithFreePorts();
  (clientPortTaken ? config.ClientPort : config.ServerPort) = held.Port();
  TNotifySocket notify;
  TNode node(ServiceOptions(config, &notify));

  ExpectFailedExit(node);
  EXPECT_THAT(StderrLines(node.Stderr()),
              ElementsAre(AllOf(StartsWith("<3>Service failed on start: "),
                                HasSubstr(std::to_string(held.Port())))));
  EXPECT_FALSE(notify.Received("READY=1")) << notify.Log();
}

TEST(ServiceStartup, TakenClientPortFailsOnStart) { ExpectFailureOnTakenPort(true); }

TEST(ServiceStartup, TakenServerPortFailsOnStart) { ExpectFailureOnTakenPort(false); }

TEST(ServiceStartup, AnIniThatIsADirectoryFailsOnStartNamingIt) {
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  TNotifySocket notify;
  TNodeOptions options = ServiceOptions(config, &notify);
  options.IniName = "ZorvikSrv.ini/inside";
  TNode node(options);

  ExpectFailedExit(node);
  EXPECT_THAT(StderrLines(node.Stderr()),
              ElementsAre(AllOf(StartsWith("<3>Service failed on start: "),
                                HasSubstr((node.Dir() / "ZorvikSrv.ini").string()))));
  EXPECT_FALSE(notify.Received("READY=1")) << notify.Log();
}

} // namespace
} // namespace servicetest
