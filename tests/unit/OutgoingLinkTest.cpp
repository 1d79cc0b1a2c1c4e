// Do outgoing links dial the configured peers in order, log in first on every
// connection, redial while down, and relay with split horizon?
#include "FakeNode.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/Common.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The reconnect timer of the link at that position.
using namespace std::string_literals;
using namespace testsupport;
using platform::fake::TFakeClientSocket;
using platform::fake::World;

const char* TwoPeers = "[General]\nServerCount=2\n"
                       "[Server1]\nIP=10.0.0.1\nPort=7001\nPassword=one\n"
                       "[Server2]\nIP=peer-two\nPassword=two\n";

// What the node logs in with on each link it dials.
std::string OwnLogin(const std::string& password) {
  return LoginFrame("10.0.0.5/testhost", "20261215 9 3 7 45", password);
}

TFakeClientSocket& Dialer(int index) {
  return *World().Dialers.at(static_cast<std::size_t>(index));
}
relay::TConnectedToServer& Link(int index) { return relay::ConnectedToServers->Items(index); }

class OutgoingLinks : public testing::Test {
protected:
  explicit OutgoingLinks(const char* ini = TwoPeers) : Node(ini) { Node.Start(); }
  // Both links up and logged in, with what they sent so far forgotten.
  void ConnectBoth() {
    for (int i = 0; i < 2; ++i) {
      Dialer(i).CompleteConnect();
      Dialer(i).TakeSent();
    }
  }
  std::string NextTS() {
    return relay::FormatTimestamp(platform::FromUnixMilliseconds(
        platform::ToUnixMilliseconds({2026, 12, 15, 9, 0, 0, 0}) + ++Tick));
  }
  TFakeNode Node;
  int Tick = 0;
};

TEST_F(OutgoingLinks, DialsEachPeerInOrderAndLogsInWithItsPassword) {
  ASSERT_EQ(World().Dialers.size(), 2u);
  EXPECT_EQ(Dialer(0).DialledHost, "10.0.0.1");
  EXPECT_EQ(Dialer(0).DialledPort, 7001);
  EXPECT_EQ(Dialer(1).DialledHost, "peer-two");
  EXPECT_EQ(Dialer(1).DialledPort, 6667);
  EXPECT_TRUE(Dialer(0).Pending() && Dialer(1).Pending());
  Dialer(1).CompleteConnect();
  Dialer(0).CompleteConnect();
  EXPECT_EQ(Printable(Dialer(0).TakeSent()), Printable(OwnLogin("one")));
  EXPECT_EQ(Printable(Dialer(1).TakeSent()), Printable(OwnLogin("two")));
  EXPECT_EQ(LinkTimer(0).Interval, 10'000u);
  EXPECT_TRUE(LinkTimer(0).Enabled());
}

TEST_F(OutgoingLinks, LoginIsTheFirstFrameOnEveryConnection) {
  ConnectBoth();
  auto& alice = Node.NamedClient("alice");
  Dialer(0).PeerClose();
  EXPECT_FALSE(Link(0).LoggedIn);
  alice.Inject(ClientFrame("alice", "FORWARD", "nobody", "while down"));
  EXPECT_EQ(Dialer(0).TakeSent(), "") << "nothing goes out on a link that is down";
  EXPECT_NE(Dialer(1).TakeSent(), "");
  LinkTimer(0).Fire();
  EXPECT_EQ(Dialer(0).Attempts, 2);
  Dialer(0).CompleteConnect();
  alice.Inject(ClientFrame("alice", "FORWARD", "nobody", "after"));
  const auto& texts = Dialer(0).Stream.SentTexts;
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(Printable(texts[0]), Printable(OwnLogin("one")));
  EXPECT_NE(texts[1].find(ClientFrame("alice", "FORWARD", "nobody", "after")), std::string::npos);
}

TEST_F(OutgoingLinks, ALoginAfterTheClockWentBackCarriesTheLastClockPartAlone) {
  ConnectBoth();
  auto& alice = Node.NamedClient("alice");
  const std::string same = ClientFrame("alice", "FORWARD", "nobody", "same");
  alice.Inject(same + same);
  const std::string issued = relay::FormatTimestamp(World().Clock);
  EXPECT_EQ(Printable(Dialer(0).TakeSent()),
            Printable(ForwardFrame(relay::NodeIdentity, issued, same) +
                      ForwardFrame(relay::NodeIdentity, issued + "000001", same)));
  // The peer has seen that clock part; a LOGIN stamped by the stepped-back
  // clock would be refused as earlier than our first frame.
  World().Clock = platform::FromUnixMilliseconds(platform::ToUnixMilliseconds(World().Clock) - 500);
  Dialer(0).PeerClose();
  LinkTimer(0).Fire();
  Dialer(0).CompleteConnect();
  EXPECT_EQ(Printable(Dialer(0).TakeSent()), Printable(OwnLogin("one")));
}

TEST_F(OutgoingLinks, TicksRedialOnlyLinksThatAreDown) {
  Dialer(0).RefuseConnect();
  EXPECT_FALSE(Dialer(0).Active());
  LinkTimer(0).Fire();
  EXPECT_EQ(Dialer(0).Attempts, 2);
  Dialer(0).CompleteConnect();
  LinkTimer(0).Fire();
  EXPECT_EQ(Dialer(0).Attempts, 2) << "an established link ignores the tick";
}

TEST_F(OutgoingLinks, RememberedOriginFollowsFramesAndSurvivesARedial) {
  ConnectBoth();
  EXPECT_EQ(Link(0).Host, "10.0.0.1");
  Dialer(0).Inject(
      ForwardFrame("10.0.0.1/PEER1", NextTS(), ClientFrame("a", "FORWARD", "nobody", "x")));
  EXPECT_EQ(Link(0).Host, "10.0.0.1/PEER1");
  Dialer(0).PeerClose();
  LinkTimer(0).Fire();
  EXPECT_EQ(Dialer(0).DialledHost, "10.0.0.1") << "the configured address is dialled";
  EXPECT_EQ(Link(0).Host, "10.0.0.1/PEER1");
}

TEST_F(OutgoingLinks, OwnFrameIsIgnoredButOurNextMessagesStillUseTheLink) {
  ConnectBoth();
  auto& bob = Node.NamedClient("bob");
  bob.TakeSent();
  Dialer(0).Inject(
      ForwardFrame(relay::NodeIdentity, NextTS(), ClientFrame("bob", "FORWARD", "*", "echo")));
  EXPECT_EQ(Link(0).Host, relay::NodeIdentity);
  EXPECT_EQ(bob.TakeSent(), "");
  EXPECT_EQ(Dialer(1).TakeSent(), "");
  bob.Inject(ClientFrame("bob", "FORWARD", "nobody", "out"));
  EXPECT_NE(Dialer(0).TakeSent().find(ClientFrame("bob", "FORWARD", "nobody", "out")),
            std::string::npos);
}

TEST_F(OutgoingLinks, RelaysToOtherOutgoingThenIncomingLinksNeverBack) {
  ConnectBoth();
  auto& incoming = Node.Listener(6667).Accept();
  incoming.Inject(LoginFrame("10.0.0.3/IN", "20261215 8 0 0  0", ""));
  auto& bob = Node.NamedClient("bob");
  bob.TakeSent();
  const std::string frame =
      ForwardFrame("10.0.0.1/PEER1", NextTS(), ClientFrame("a", "FORWARD", "*", "hello"));
  Dialer(0).Inject(frame);
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("hello")));
  EXPECT_EQ(Printable(Dialer(1).TakeSent()), Printable(frame));
  EXPECT_EQ(Printable(incoming.TakeSent()), Printable(frame));
  EXPECT_EQ(Dialer(0).TakeSent(), "");
  // And from an incoming link to every outgoing one.
  const std::string back =
      ForwardFrame("10.0.0.3/IN", NextTS(), ClientFrame("a", "FORWARD", "nobody", "in"));
  incoming.Inject(back);
  EXPECT_EQ(Printable(Dialer(0).TakeSent()), Printable(back));
  EXPECT_EQ(Printable(Dialer(1).TakeSent()), Printable(back));
  EXPECT_EQ(incoming.TakeSent(), "");
}

TEST_F(OutgoingLinks, FailedSendDuringBroadcastPutsOnlyThatLinkDown) {
  ConnectBoth();
  Dialer(0).FailNextSend();
  auto& alice = Node.NamedClient("alice");
  alice.Inject(ClientFrame("alice", "FORWARD", "nobody", "x"));
  EXPECT_FALSE(Link(0).LoggedIn);
  EXPECT_FALSE(Dialer(0).Connected());
  EXPECT_NE(Dialer(1).TakeSent(), "");
  EXPECT_EQ(relay::ConnectedToServers->Count(), 2);
}

TEST_F(OutgoingLinks, OversizeFrameDropsTheLink) {
  ConnectBoth();
  Dialer(0).Inject(std::to_string(relay::MaxServerFrameLength + 1) + '\0');
  EXPECT_FALSE(Dialer(0).Connected());
  EXPECT_FALSE(Link(0).LoggedIn);
}

TEST_F(OutgoingLinks, StopAllThenStartAllRebuildsFromTheFileAsItReads) {
  ConnectBoth();
  relay::StopAll();
  EXPECT_EQ(relay::ConnectedToServers->Count(), 0);
  EXPECT_TRUE(World().Dialers.empty());
  std::ofstream(Node.Dir() / relay::ConfigFileName)
      << "[General]\nServerCount=1\n[Server1]\nIP=10.0.0.9\nPort=7009\n";
  relay::StartAll();
  ASSERT_EQ(relay::ConnectedToServers->Count(), 1);
  EXPECT_EQ(Dialer(0).DialledHost, "10.0.0.9");
  EXPECT_EQ(Dialer(0).DialledPort, 7009);
}

TEST(OutgoingLinkConfig, NoPeersForACountOfZeroOrLess) {
  for (const char* ini : {"", "[General]\nServerCount=0\n", "[General]\nServerCount=-3\n"}) {
    TFakeNode node(ini);
    node.Start();
    EXPECT_EQ(relay::ConnectedToServers->Count(), 0) << ini;
  }
}

TEST(OutgoingLinkConfig, EmptyAddressEndsStartAllAtThatLink) {
  TFakeNode node("[General]\nServerCount=3\n[Server1]\nIP=10.0.0.1\n[Server2]\nPort=7000\n"
                 "[Server3]\nIP=10.0.0.3\n");
  relay::ComputeIdentity();
  EXPECT_THROW(relay::StartAll(), std::runtime_error);
  ASSERT_EQ(relay::ConnectedToServers->Count(), 3);
  EXPECT_EQ(Dialer(0).Attempts, 1);
  EXPECT_EQ(Dialer(2).Attempts, 0) << "links after the failing one wait for their tick";
  std::vector<std::string> reported;
  platform::SetUnhandledErrorHandler([&](const std::string& m) { reported.push_back(m); });
  for (auto* timer : World().Timers) timer->Fire();
  platform::SetUnhandledErrorHandler(nullptr);
  EXPECT_EQ(Dialer(2).Attempts, 1);
  EXPECT_EQ(Dialer(2).DialledHost, "10.0.0.3");
  EXPECT_EQ(reported.size(), 1u) << "the empty address fails at every tick";
}

} // namespace
