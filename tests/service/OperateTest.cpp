// Does the running service report its counts in STATUS= (at most once a
// second), reload on SIGHUP between RELOADING=1 and READY=1, write a SIGUSR1
// snapshot with journal priorities, and log at the ini's level?
#include "tests/service/ServiceFixture.h"
#include "tests/support/Ports.h"
#include "tests/support/TcpTable.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace servicetest {
namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::string_literals;

const std::string Address = R"(127\.0\.0\.1:[0-9]+)";

bool WaitForStderr(TNode& node, const std::string& text) {
  for (auto waited = 0ms; waited < 5s; waited += 20ms) {
    if (node.Stderr().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(ServiceTest, StatusCountsClientsWithinASecond) {
  ASSERT_TRUE(Notify.WaitFor("STATUS=Running; 0 clients; links out 0 of 0 up; links in 0"))
      << Notify.Log();
  TClient alice = Register("alice");
  TClient bob = Register("bob");
  EXPECT_TRUE(Notify.WaitFor("STATUS=Running; 2 clients; links out 0 of 0 up; links in 0", 3s))
      << Notify.Log();
}

class ServiceReload : public ServiceTest {
protected:
  TNodeConfig ServiceConfig() override {
    TNodeConfig config = TNodeConfig::WithFreePorts();
    config.ServerPassword = "pw";
    return config;
  }
  void WriteIni(const TNodeConfig& config) {
    std::ofstream(Node->Dir() / "ZorvikSrv.ini", std::ios::trunc) << config.IniText();
  }
};

TEST_F(ServiceReload, SighupDialsANewPeerBetweenReloadingAndReady) {
  THeldPort peer;
  TNodeConfig config = Config;
  config.Peers.push_back({"127.0.0.1", peer.Port(), "out"});
  WriteIni(config);
  Node->Signal(SIGHUP);
  ASSERT_TRUE(Notify.WaitFor("RELOADING=1")) << Notify.Log();
  ASSERT_TRUE(Notify.WaitFor("READY=1")) << Notify.Log();
  for (auto waited = 0ms; waited < 5s && EstablishedTo(peer.Port()) == 0; waited += 20ms)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(EstablishedTo(peer.Port()), 1);
  EXPECT_TRUE(Notify.WaitForPrefix("STATUS=Running; 0 clients; links out 1 of 1 up", 3s))
      << Notify.Log();
}

TEST_F(ServiceReload, BrokenIniIsLoggedAsAnErrorAndChangesNothing) {
  TClient alice = Register("alice");
  TNodeConfig broken = Config;
  broken.Peers.push_back({"", 7000, ""});
  WriteIni(broken);
  Node->Signal(SIGHUP);
  ASSERT_TRUE(Notify.WaitFor("RELOADING=1")) << Notify.Log();
  ASSERT_TRUE(Notify.WaitFor("READY=1")) << Notify.Log();
  ASSERT_TRUE(WaitForStderr(*Node, "[Server1] has no IP")) << Node->Stderr();
  EXPECT_THAT(StderrLines(Node->Stderr()),
              Contains(MatchesRegex(
                  R"(<3>reload refused: ZorvikSrv\.ini:[0-9]+: \[Server1\] has no IP.*)")));
  Sync(alice, "alice");
  ExpectCleanStop(false);
}

TEST_F(ServiceReload, Sigusr1WritesASnapshotAtInfoPriority) {
  TClient bob = Register("bob");
  Node->Signal(SIGUSR1);
  ASSERT_TRUE(WaitForStderr(*Node, " name bob since ")) << Node->Stderr();
  const std::vector<std::string> lines = StderrLines(Node->Stderr());
  EXPECT_THAT(lines, Each(StartsWith("<6>")));
  EXPECT_THAT(lines, Contains("<6>snapshot: 1 clients; links out 0 of 0 up; links in 0"));
  EXPECT_THAT(lines, Contains(ContainsRegex("^<6>client " + Address + " name bob since ")));
  ExpectCleanStop(false);
}

class ServiceLogLevel : public ServiceTest {
protected:
  TNodeConfig ServiceConfig() override {
    TNodeConfig config = TNodeConfig::WithFreePorts();
    config.ServerPassword = "the-password";
    config.ExtraText = "LogLevel=debug\n";
    return config;
  }
};

TEST_F(ServiceLogLevel, DebugLinesCarryJournalPrioritiesAndNoBodyOrPassword) {
  {
    TClient alice = Register("alice");
    ASSERT_TRUE(alice.Send(ClientFrame("alice", "FORWARD", "nobody", "a-private-body")));
    Sync(alice, "alice");
  }
  TClient server(Config.ServerPort);
  ASSERT_TRUE(server.Send(Frame("10.9.9.9/PEER\0"s + "2024 1 2 3 4 5  6\0"s + "LOGIN\0bad"s)));
  ASSERT_TRUE(WaitForStderr(*Node, "refused: wrong password")) << Node->Stderr();
  ASSERT_TRUE(WaitForStderr(*Node, "(alice) left")) << Node->Stderr();
  const std::vector<std::string> lines = StderrLines(Node->Stderr());
  EXPECT_THAT(lines, Contains("<6>listening for clients on port " + std::to_string(ClientPort())));
  EXPECT_THAT(lines, Contains(MatchesRegex("<7>client " + Address + " is named alice")));
  EXPECT_THAT(lines, Contains(MatchesRegex("<4>server " + Address + " refused: wrong password")));
  EXPECT_THAT(Node->Stderr(), Not(HasSubstr("a-private-body")));
  EXPECT_THAT(Node->Stderr(), Not(HasSubstr("the-password")));
  ExpectCleanStop(false);
}

} // namespace
} // namespace servicetest
