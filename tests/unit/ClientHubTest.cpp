// Does the client hub learn names, deliver to one client or to all, and stay
// sound when sends fail and records vanish in the middle of a message?
#include "FakeNode.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/Common.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using platform::fake::TFakeConnection;
using testing_support::Frame;
using testing_support::Show;
using testing_support::TFakeNode;

class ClientHub : public testing::Test {
protected:
  ClientHub() { Node.Start(); }

  TFakeConnection& Accept() { return Node.Listener(6666).Accept(); }
  TFakeConnection& Named(const std::string& name) {
    auto& c = Node.NamedClient(name);
    c.TakeSent();
    return c;
  }
  static std::string Delivery(const std::string& body) { return Frame("FORWARD|" + body); }

  TFakeNode Node;
};

TEST_F(ClientHub, DeliversTheWorkedExampleToTheNamedClient) {
  auto& bob = Named("bob");
  auto& alice = Named("alice");
  alice.Inject("20\0alice\0FORWARD\0bob\0hi"s);
  EXPECT_EQ(Show(bob.TakeSent()), Show("10\0FORWARD\0hi"s));
  EXPECT_EQ(alice.TakeSent(), "");
}

TEST_F(ClientHub, BroadcastReachesEveryConnectionIncludingSenderAndSilentOnes) {
  auto& silent = Accept();
  auto& bob = Named("bob");
  auto& alice = Named("alice");
  alice.Inject(Frame("alice|FORWARD|*|hello all"));
  for (auto* c : {&silent, &bob, &alice})
    EXPECT_EQ(Show(c->TakeSent()), Show(Delivery("hello all")));
}

TEST_F(ClientHub, FirstFrameToOwnNameGoesToAnEarlierBearer) {
  auto& first = Named("carol");
  auto& second = Accept();
  second.Inject(Frame("carol|FORWARD|carol|me?"));
  EXPECT_EQ(Show(first.TakeSent()), Show(Delivery("me?")));
  EXPECT_EQ(second.TakeSent(), "");
  // Two bearers of one name: the record created first receives everything.
  Named("dave").Inject(Frame("dave|FORWARD|carol|again"));
  EXPECT_EQ(Show(first.TakeSent()), Show(Delivery("again")));
  EXPECT_EQ(second.TakeSent(), "");
}

TEST_F(ClientHub, WhenTheFirstBearerLeavesTheNextOneReceives) {
  auto& first = Named("carol");
  auto& second = Named("carol");
  auto& dave = Named("dave");
  first.PeerClose();
  dave.Inject(Frame("dave|FORWARD|carol|still there"));
  EXPECT_EQ(Show(second.TakeSent()), Show(Delivery("still there")));
}

struct TDropCase {
  const char* Name;
  std::string Frame;
};

class ClientHubDrops : public ClientHub, public testing::WithParamInterface<TDropCase> {};

// Frames that deliver nothing still name their sender.
TEST_P(ClientHubDrops, DeliversNothingButLearnsTheName) {
  auto& bob = Named("bob");
  auto& x = Accept();
  x.Inject(GetParam().Frame);
  EXPECT_EQ(bob.TakeSent(), "");
  EXPECT_EQ(x.TakeSent(), "");
  // The name was learned: a message to it now arrives.
  bob.Inject(Frame("bob|FORWARD|alice|found you"));
  EXPECT_EQ(Show(x.TakeSent()), Show(Delivery("found you")));
}

INSTANTIATE_TEST_SUITE_P(Frames, ClientHubDrops,
                         testing::Values(TDropCase{"OnlySender", Frame("alice")},
                                         TDropCase{"OtherCommand", Frame("alice|forward|bob|hi")},
                                         TDropCase{"EmptyBody", Frame("alice|FORWARD|bob|")},
                                         TDropCase{"NoBody", Frame("alice|FORWARD|bob")},
                                         TDropCase{"UnknownRecipient",
                                                   Frame("alice|FORWARD|nobody|hi")}),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST_F(ClientHub, SecondFrameOfOneReadUsesTheNameFromTheFirst) {
  auto& x = Accept();
  x.Inject(Frame("erin|FORWARD|nobody|a") + Frame("erin|FORWARD|erin|to me"));
  EXPECT_EQ(Show(x.TakeSent()), Show(Delivery("to me")));
}

TEST_F(ClientHub, EmptyRecipientGoesToTheFirstUnnamedRecordEvenTheSender) {
  auto& x = Accept();
  x.Inject(Frame("frank|FORWARD||who"));
  EXPECT_EQ(Show(x.TakeSent()), Show(Delivery("who")));
  // Now nobody has an empty name, so the message finds no local client.
  x.Inject(Frame("frank|FORWARD||who"));
  EXPECT_EQ(x.TakeSent(), "");
}

TEST_F(ClientHub, ClientNamedStarStillGetsBroadcastSemantics) {
  auto& star = Named("*");
  auto& bob = Named("bob");
  bob.Inject(Frame("bob|FORWARD|*|all"));
  EXPECT_EQ(Show(star.TakeSent()), Show(Delivery("all")));
  EXPECT_EQ(Show(bob.TakeSent()), Show(Delivery("all")));
}

TEST_F(ClientHub, LengthTextTravelsAsWrittenAndBodyMayHoldNuls) {
  auto& bob = Named("bob");
  auto& alice = Named("alice");
  alice.Inject("$14\0alice\0FORWARD\0bob\0h\0"s);
  EXPECT_EQ(Show(bob.TakeSent()), Show("10\0FORWARD\0h\0"s));
}

TEST_F(ClientHub, FailedSendDuringBroadcastRemovesOnlyThatRecord) {
  auto& a = Named("a");
  auto& b = Named("b");
  auto& c = Named("c");
  b.FailNextSend();
  a.Inject(Frame("a|FORWARD|*|x"));
  EXPECT_FALSE(b.Connected());
  EXPECT_EQ(Show(a.TakeSent()), Show(Delivery("x")));
  EXPECT_EQ(Show(c.TakeSent()), Show(Delivery("x")));
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(b), -1);
  EXPECT_EQ(relay::ConnectedClients->Count(), 2);
}

TEST_F(ClientHub, SenderRemovedByItsOwnBroadcastStopsItsRead) {
  auto& bob = Named("bob");
  auto& alice = Named("alice");
  alice.FailNextSend();
  // The broadcast fails on alice's own connection; the frame behind it in
  // the same read must not be handled, and her record must not come back.
  alice.Inject(Frame("mallory|FORWARD|*|one") + Frame("mallory|FORWARD|bob|two"));
  EXPECT_EQ(Show(bob.TakeSent()), Show(Delivery("one")));
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(alice), -1);
  EXPECT_EQ(relay::ConnectedClients->IndexOfName("mallory"), -1);
  EXPECT_EQ(relay::ConnectedClients->IndexOfName("alice"), -1);
}

TEST_F(ClientHub, ErrorDropsTheRecordAndTheNextReadStartsAfresh) {
  auto& bob = Named("bob");
  auto& x = Named("xavier");
  x.Inject("5\0xav"s); // an incomplete frame waits
  int code = 104;
  x.Stream.RaiseError(code);
  EXPECT_EQ(code, 0) << "the hub swallows the error";
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(x), -1);
  // The connection still delivers: a fresh record, empty name, empty buffer.
  x.Inject(Frame("|FORWARD|bob|anon"));
  EXPECT_EQ(Show(bob.TakeSent()), Show(Delivery("anon")));
}

TEST_F(ClientHub, OversizeFrameClosesOnlyThatConnection) {
  auto& bob = Named("bob");
  auto& big = Named("big");
  big.Inject("1048577\0"s);
  EXPECT_FALSE(big.Connected());
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(big), -1);
  auto& alice = Named("alice");
  alice.Inject(Frame("alice|FORWARD|bob|fine"));
  EXPECT_EQ(Show(bob.TakeSent()), Show(Delivery("fine")));

  auto& endless = Accept();
  endless.Inject(std::string(relay::MaxClientFrameLength, '7'));
  EXPECT_TRUE(endless.Connected());
  endless.Inject(std::string(65, '7'));
  EXPECT_FALSE(endless.Connected());
}

TEST_F(ClientHub, LargestFrameIsDelivered) {
  auto& bob = Named("bob");
  const std::string body(relay::MaxClientFrameLength - std::string("a|FORWARD|bob|").size(), 'b');
  Named("a").Inject(Frame("a|FORWARD|bob|" + body));
  EXPECT_EQ(bob.TakeSent(), Delivery(body));
}

TEST_F(ClientHub, StopAllClosesEveryConnectionAndStartAllReopens) {
  auto& bob = Named("bob");
  relay::StopAll();
  EXPECT_FALSE(bob.Connected());
  EXPECT_EQ(relay::ConnectedClients->Count(), 0);
  EXPECT_EQ(platform::fake::World().ListenerOn(6666), nullptr);
  relay::StartAll();
  auto& again = Named("bob");
  Named("z").Inject(Frame("z|FORWARD|bob|back"));
  EXPECT_EQ(Show(again.TakeSent()), Show(Delivery("back")));
}

TEST(NodeSettings, DefaultsWithoutAFile) {
  TFakeNode node(nullptr);
  node.Start();
  EXPECT_NE(platform::fake::World().ListenerOn(6666), nullptr);
}

TEST(NodeSettings, HexClientPort) {
  TFakeNode node("[Connection]\nClientPort=0x1A0B\n");
  node.Start();
  EXPECT_NE(platform::fake::World().ListenerOn(6667 + 0), nullptr);
  EXPECT_EQ(relay::ConnectedClients->Listener->Port, 6667);
}

TEST(NodeSettings, PortOutOfRangeNamesTheKey) {
  for (const char* value : {"0", "70000", "-1"}) {
    TFakeNode node(("[Connection]\nClientPort=" + std::string(value) + "\n").c_str());
    relay::ComputeIdentity();
    try {
      relay::StartAll();
      ADD_FAILURE() << "StartAll accepted ClientPort=" << value;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("ClientPort=" + std::string(value)), std::string::npos)
          << e.what();
    }
  }
}

TEST(NodeSettings, TakenPortFailsStartAll) {
  TFakeNode node;
  platform::fake::World().TakenPorts = {6666};
  relay::ComputeIdentity();
  EXPECT_THROW(relay::StartAll(), std::runtime_error);
}

} // namespace
