// Does the service, started as systemd starts it, report READY=1 only once
// it serves, relay its clients' messages, log a failure inside an event and
// go on, and on SIGTERM report STOPPING=1, close every connection and end
// with status 0?
#include "tests/service/ServiceFixture.h"
#include "tests/support/PeerListener.h"
#include "tests/support/ServerFrames.h"

#include <gmock/gmock.h>

#include <csignal>
#include <optional>
#include <thread>

namespace servicetest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::string_literals;

TEST_F(ServiceTest, ReadyOnlyOnceItServesAndThenRelaysMessages) {
  // READY=1 came after the start had returned: the port accepts at once.
  TClient bob(ClientPort(), 1s);
  TClient alice(ClientPort(), 1s);
  Sync(bob, "bob");
  ASSERT_TRUE(alice.Send(ClientFrame("alice", "FORWARD", "bob", "hi"))) << alice.LastError();
  const std::optional<std::string> frame = bob.ReceiveFrame();
  ASSERT_TRUE(frame.has_value()) << bob.LastError();
  EXPECT_EQ(*frame, DeliveryFrame("hi"));
  EXPECT_TRUE(Notify.Received("STATUS=Starting")) << Notify.Log();
  EXPECT_TRUE(Notify.WaitForPrefix("STATUS=Running; ")) << Notify.Log();
}

class ServiceWithLinks : public ServiceTest {
protected:
  TNodeConfig ServiceConfig() override {
    TNodeConfig config = TNodeConfig::WithFreePorts();
    config.ServerPassword = "inbound";
    config.Peers.push_back({"127.0.0.1", Peer.Port(), "outbound"});
    return config;
  }
  TPeerListener Peer;
};

TEST_F(ServiceWithLinks, SigtermReportsStoppingAndClosesEveryConnection) {
  std::optional<TFd> outgoing = Peer.Accept(5s);
  ASSERT_TRUE(outgoing.has_value()) << "the service did not dial its peer";
  std::string fromService;
  ASSERT_TRUE(ReceiveContaining(*outgoing, "\0LOGIN\0outbound"s, fromService))
      << Printable(fromService);
  // Its identity came from the run's own hosts file.
  EXPECT_THAT(fromService, HasSubstr("\0"s + "198.51.100.251/zorvik-service\0"s))
      << Printable(fromService);
  TClient incoming(Config.ServerPort);
  ASSERT_TRUE(incoming.Send(LoginFrame("10.9.9.9/PEER", "2024 1 2 3 4 5  6", "inbound")))
      << incoming.LastError();
  TClient silent(ClientPort());
  TClient alice = Register("alice");
  // A broadcast reaches both links once they are logged in.
  const std::string broadcast = ClientFrame("alice", "FORWARD", "*", "to all");
  ASSERT_TRUE(alice.Send(broadcast)) << alice.LastError();
  const std::optional<std::string> own = alice.ReceiveFrame();
  ASSERT_TRUE(own.has_value()) << alice.LastError();
  EXPECT_EQ(*own, DeliveryFrame("to all"));
  const std::optional<std::string> relayed = incoming.ReceiveFrame();
  ASSERT_TRUE(relayed.has_value()) << incoming.LastError();
  EXPECT_THAT(*relayed, HasSubstr(broadcast));
  EXPECT_TRUE(ReceiveContaining(*outgoing, broadcast, fromService)) << Printable(fromService);

  ExpectCleanStop();
  EXPECT_TRUE(alice.IsClosedByPeer()) << alice.LastError();
  EXPECT_TRUE(silent.IsClosedByPeer()) << silent.LastError();
  EXPECT_TRUE(incoming.IsClosedByPeer()) << incoming.LastError();
  EXPECT_TRUE(WaitClosed(*outgoing, 5s));
}

// A peer whose name does not resolve fails inside an event, not in the
// start; its name is looked up in the run's hosts file only.
class ServiceWithUnresolvablePeer : public ServiceTest {
protected:
  TNodeConfig ServiceConfig() override {
    TNodeConfig config = TNodeConfig::WithFreePorts();
    config.Peers.push_back({"zorvik-peer.invalid", 6667, ""});
    return config;
  }
};

TEST_F(ServiceWithUnresolvablePeer, FailureInAnEventIsLoggedAsAnErrorAndTheServiceGoesOn) {
  constexpr int MaxPolls = 100;
  for (int poll = 0; poll < MaxPolls && Node->Stderr().empty(); ++poll) {
    std::this_thread::sleep_for(50ms);
  }
  const std::vector<std::string> lines = StderrLines(Node->Stderr());
  ASSERT_THAT(lines, ElementsAre(StartsWith("<3>"))) << Node->Stderr();
  EXPECT_THAT(lines[0], HasSubstr("zorvik-peer.invalid"));
  TClient bob = Register("bob");
  EXPECT_TRUE(Node->Running());
  ExpectCleanStop(false);
}

} // namespace
} // namespace servicetest
