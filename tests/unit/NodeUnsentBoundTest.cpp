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
  for (int i = 0; i < 7; ++i) Send("slow2");
  Send("slow3");
  // The server link holds the most, unread: bytes of the links' budget.
  Link->Stream.Unsent = 20'000;
  ASSERT_LT(World().UnsentTotal(), World().NodeMaxUnsent);
  Send("slow1", 1500);
  EXPECT_FALSE(Client["slow2"]->Connected());
  EXPECT_FALSE(HasRecord(Client["slow2"]));
  EXPECT_TRUE(Client["slow1"]->Connected());
  EXPECT_EQ(Client["slow1"]->Stream.SentTexts.size(), 2u) << "the send that made room arrived";
  EXPECT_TRUE(Client["slow3"]->Connected());
  EXPECT_TRUE(Link->Connected()) << "server links answer only to their own budget";
  EXPECT_LE(World().UnsentTotal(), World().NodeMaxUnsent);
  ExpectCanaryWorks();
}

// Clients are shed only for what clients hold: links past the clients'
// bound cost no client its connection.
TEST_F(NodeUnsentBound, LinksHoldingTheExcessShedNoClient) {
  Send("slow1");
  Send("slow2");
  Send("slow2");
  Link->Stream.Unsent = 2 * World().NodeMaxUnsent;
  for (int i = 0; i < 3; ++i) Send("slow3");
  for (const char* name : {"slow1", "slow2", "slow3", "alice", "carol", "dave"}) {
    EXPECT_TRUE(Client[name]->Connected()) << name;
  }
  EXPECT_EQ(Client["slow3"]->Stream.SentTexts.size(), 3u);
  EXPECT_TRUE(Link->Connected());
  ExpectCanaryWorks();
}

// Past the links' own budget the link holding the most unsent bytes is
// closed, as one past its own bound is, and the clients go on.
TEST_F(NodeUnsentBound, LinksPastTheirBudgetCloseTheLinkHoldingTheMost) {
  World().NodeMaxLinkUnsent = 10'000;
  TFakeConnection* other = &Node.Listener(6667).Accept({{10, 0, 0, 4}, 41001});
  other->Inject(LoginFrame("10.0.0.4/IN", "20261215 8 0 0  1", "pw"));
  other->TakeSent();
  Link->TakeSent();
  Link->Stream.Unsent = 6000;
  other->Stream.Unsent = 3000;
  Send("nobody", 1500); // to the network: both links get it
  EXPECT_FALSE(Link->Connected());
  EXPECT_TRUE(other->Connected());
  EXPECT_NE(other->TakeSent().find("nobody"), std::string::npos);
  for (const char* name : {"slow1", "slow2", "slow3", "alice", "carol", "dave"}) {
    EXPECT_TRUE(Client[name]->Connected()) << name;
  }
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

// A named message that came over two reads is delivered from its sender's
// buffer; shedding the sender to make room for it leaves it whole, and the
// sender's record goes once the read has returned.
TEST_F(NodeUnsentBound, ShedSenderOfAFrameOverTwoReadsStillDeliversItWhole) {
  for (int i = 0; i < 8; ++i) {
    Client["carol"]->Inject(ClientFrame("carol", "FORWARD", "alice", std::string(1000, 'c')));
  }
  const std::string body(2000, 'm');
  const std::string frame = ClientFrame("alice", "FORWARD", "dave", body);
  Client["alice"]->Inject(frame.substr(0, 100));
  bool deliveredWhole = false;
  Node.Listener(6666).OnClientDisconnect =
      [&, hub = Node.Listener(6666).OnClientDisconnect](platform::TConnection& c) {
        if (&c == Client["alice"])
          deliveredWhole = Client["dave"]->Stream.Sent == DeliveryFrame(body);
        hub(c);
      };
  Client["alice"]->Inject(frame.substr(100));
  EXPECT_TRUE(deliveredWhole) << "alice went before the delivery was whole";
  EXPECT_FALSE(Client["alice"]->Connected());
  EXPECT_FALSE(HasRecord(Client["alice"]));
  EXPECT_EQ(Printable(Client["dave"]->TakeSent()), Printable(DeliveryFrame(body)));
  EXPECT_TRUE(Client["carol"]->Connected());
}

TEST_F(NodeUnsentBound, BroadcastPastTheBoundClosesTheLargestAndReachesTheRest) {
  for (int i = 0; i < 8; ++i) Send("slow3");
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
