// When the node's unsent bytes would pass their bound, is the client holding
// the most closed, never a server link, and do the others keep working?
#include "FakeNode.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/Common.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using platform::fake::TFakeConnection;
using platform::fake::World;
using namespace testsupport;

class NodeUnsentBound : public testing::Test {
protected:
  NodeUnsentBound() : Node("[Connection]\nServerPassword=pw\n") {
    Node.Start();
    World().NodeMaxUnsent = 10'000;
    Link = &Node.Listener(6667).Accept({{10, 0, 0, 3}, 41000});
    Link->Inject(LoginFrame("10.0.0.3/IN", "20261215 8 0 0  0", "pw"));
    for (const char* name : {"slow1", "slow2", "slow3", "alice", "carol", "dave"}) {
      Client[name] = &Node.NamedClient(name);
      Client[name]->TakeSent();
    }
  }
  // A message of about a kilobyte from alice; the slow clients never read.
  void Send(const std::string& to, std::size_t bytes = 1000) {
    Client["alice"]->Inject(ClientFrame("alice", "FORWARD", to, std::string(bytes, 'm')));
  }
  static bool HasRecord(TFakeConnection* c) {
    return relay::ConnectedClients->IndexOfSocket(*c) >= 0;
  }
  void ExpectCanaryWorks() {
    Client["carol"]->Inject(ClientFrame("carol", "FORWARD", "dave", "still here"));
    EXPECT_EQ(Printable(Client["dave"]->TakeSent()), Printable(DeliveryFrame("still here")));
    Client["alice"]->Inject(ClientFrame("alice", "FORWARD", "dave", "me too"));
    EXPECT_EQ(Printable(Client["dave"]->TakeSent()), Printable(DeliveryFrame("me too")));
  }

  TFakeNode Node;
  TFakeConnection* Link = nullptr;
  std::map<std::string, TFakeConnection*> Client;
};

TEST_F(NodeUnsentBound, SendPastTheBoundClosesTheClientHoldingTheMost) {
  Send("slow1");
  Send("slow2");
  Send("slow2");
  Send("slow2");
  Send("slow3");
  Link->Stream.Unsent = 4000; // the server link holds the most, unread
  ASSERT_LT(World().UnsentTotal(), World().NodeMaxUnsent);
  Send("slow1", 1500);
  EXPECT_FALSE(Client["slow2"]->Connected());
  EXPECT_FALSE(HasRecord(Client["slow2"]));
  EXPECT_TRUE(Client["slow1"]->Connected());
  EXPECT_EQ(Client["slow1"]->Stream.SentTexts.size(), 2u) << "the send that made room arrived";
  EXPECT_TRUE(Client["slow3"]->Connected());
  EXPECT_TRUE(Link->Connected()) << "server links answer only to their own bound";
  EXPECT_LE(World().UnsentTotal(), World().NodeMaxUnsent);
  ExpectCanaryWorks();
}

TEST_F(NodeUnsentBound, ClientThatHoldsTheMostLosesItsOwnSend) {
  for (int i = 0; i < 5; ++i) Send("slow1");
  Send("slow2");
  Send("slow1", 4000);
  EXPECT_FALSE(Client["slow1"]->Connected());
  EXPECT_EQ(Client["slow1"]->Stream.SentTexts.size(), 5u);
  EXPECT_TRUE(Client["slow2"]->Connected());
  ExpectCanaryWorks();
}

TEST_F(NodeUnsentBound, BroadcastPastTheBoundClosesTheLargestAndReachesTheRest) {
  Send("slow3");
  Send("slow3");
  Send("slow3");
  Send("slow3");
  Link->Stream.Unsent = 3000;
  Send("*", 600);
  EXPECT_FALSE(Client["slow3"]->Connected());
  for (const char* name : {"slow1", "slow2", "alice", "carol", "dave"}) {
    EXPECT_TRUE(Client[name]->Connected()) << name;
    EXPECT_EQ(Client[name]->Stream.SentTexts.size(), 1u) << name;
  }
  EXPECT_TRUE(Link->Connected());
  EXPECT_LE(World().UnsentTotal(), World().NodeMaxUnsent);
}

TEST_F(NodeUnsentBound, WithNoClientHoldingBytesServerLinksStillSend) {
  for (const char* name : {"slow1", "slow2", "slow3", "alice", "carol", "dave"}) {
    if (name != std::string("alice")) Client[name]->PeerClose();
  }
  Link->Stream.Unsent = World().NodeMaxUnsent;
  Send("nobody");
  EXPECT_TRUE(Link->Connected());
  EXPECT_NE(Link->TakeSent().find("nobody"), std::string::npos);
  EXPECT_TRUE(Client["alice"]->Connected()) << "a client holding nothing frees nothing";
}

} // namespace
