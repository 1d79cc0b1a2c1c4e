// Does the client hub learn names, deliver to one client or to all, and stay
// sound when sends fail and records vanish in the middle of a message?
#include "FakeNode.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/Common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace testsupport;
using platform::fake::TFakeConnection;

class ClientHub : public testing::Test {
protected:
  ClientHub() { Node.Start(); }

  TFakeConnection& Accept() { return Node.Listener(6666).Accept(); }
  TFakeConnection& Named(const std::string& name) {
    auto& c = Node.NamedClient(name);
    c.TakeSent();
    return c;
  }

  TFakeNode Node;
};

TEST_F(ClientHub, DeliversTheWorkedExampleToTheNamedClient) {
  auto& bob = Named("bob");
  auto& alice = Named("alice");
  alice.Inject("20\0alice\0FORWARD\0bob\0hi"s);
  EXPECT_EQ(Printable(bob.TakeSent()), Printable("10\0FORWARD\0hi"s));
  EXPECT_EQ(alice.TakeSent(), "");
}

TEST_F(ClientHub, BroadcastReachesEveryConnectionIncludingSenderAndSilentOnes) {
  auto& silent = Accept();
  auto& bob = Named("bob");
  auto& alice = Named("alice");
  alice.Inject(ClientFrame("alice", "FORWARD", "*", "hello all"));
  for (auto* c : {&silent, &bob, &alice})
    EXPECT_EQ(Printable(c->TakeSent()), Printable(DeliveryFrame("hello all")));
}

TEST_F(ClientHub, FirstFrameToOwnNameGoesToAnEarlierBearer) {
  auto& first = Named("carol");
  auto& second = Accept();
  second.Inject(ClientFrame("carol", "FORWARD", "carol", "me?"));
  EXPECT_EQ(Printable(first.TakeSent()), Printable(DeliveryFrame("me?")));
  EXPECT_EQ(second.TakeSent(), "");
  // Two bearers of one name: the record created first receives everything.
  Named("dave").Inject(ClientFrame("dave", "FORWARD", "carol", "again"));
  EXPECT_EQ(Printable(first.TakeSent()), Printable(DeliveryFrame("again")));
  EXPECT_EQ(second.TakeSent(), "");
}

TEST_F(ClientHub, WhenTheFirstBearerLeavesTheNextOneReceives) {
  auto& first = Named("carol");
  auto& second = Named("carol");
  auto& dave = Named("dave");
  first.PeerClose();
  dave.Inject(ClientFrame("dave", "FORWARD", "carol", "still there"));
  EXPECT_EQ(Printable(second.TakeSent()), Printable(DeliveryFrame("still there")));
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
  bob.Inject(ClientFrame("bob", "FORWARD", "alice", "found you"));
  EXPECT_EQ(Printable(x.TakeSent()), Printable(DeliveryFrame("found you")));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ClientHubDrops,
    testing::Values(TDropCase{"OnlySender", Frame("alice")},
                    TDropCase{"OtherCommand", ClientFrame("alice", "forward", "bob", "hi")},
                    TDropCase{"EmptyBody", ClientFrame("alice", "FORWARD", "bob", "")},
                    TDropCase{"NoBody", Frame(Fields({"alice", "FORWARD", "bob"}))},
                    TDropCase{"CommandLast", Frame(Fields({"alice", "FORWARD"}))},
                    TDropCase{"LongerCommand", ClientFrame("alice", "FORWARDS", "bob", "hi")},
                    TDropCase{"UnknownRecipient", ClientFrame("alice", "FORWARD", "nobody", "hi")}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(ClientHub, SecondFrameOfOneReadUsesTheNameFromTheFirst) {
  auto& x = Accept();
  x.Inject(ClientFrame("erin", "FORWARD", "nobody", "a") +
           ClientFrame("erin", "FORWARD", "erin", "to me"));
  EXPECT_EQ(Printable(x.TakeSent()), Printable(DeliveryFrame("to me")));
}

TEST_F(ClientHub, EmptyRecipientGoesToTheFirstUnnamedRecordEvenTheSender) {
  auto& x = Accept();
  x.Inject(ClientFrame("frank", "FORWARD", "", "who"));
  EXPECT_EQ(Printable(x.TakeSent()), Printable(DeliveryFrame("who")));
  // Now nobody has an empty name, so the message finds no local client.
  x.Inject(ClientFrame("frank", "FORWARD", "", "who"));
  EXPECT_EQ(x.TakeSent(), "");
}

TEST_F(ClientHub, ClientNamedStarStillGetsBroadcastSemantics) {
  auto& star = Named("*");
  auto& bob = Named("bob");
  bob.Inject(ClientFrame("bob", "FORWARD", "*", "all"));
  EXPECT_EQ(Printable(star.TakeSent()), Printable(DeliveryFrame("all")));
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("all")));
}

TEST_F(ClientHub, LengthTextTravelsAsWrittenAndBodyMayHoldNuls) {
  auto& bob = Named("bob");
  auto& alice = Named("alice");
  alice.Inject("$14\0alice\0FORWARD\0bob\0h\0"s);
  EXPECT_EQ(Printable(bob.TakeSent()), Printable("10\0FORWARD\0h\0"s));
}

TEST_F(ClientHub, FailedSendDuringBroadcastRemovesOnlyThatRecord) {
  auto& a = Named("a");
  auto& b = Named("b");
  auto& c = Named("c");
  b.FailNextSend();
  a.Inject(ClientFrame("a", "FORWARD", "*", "x"));
  EXPECT_FALSE(b.Connected());
  EXPECT_EQ(Printable(a.TakeSent()), Printable(DeliveryFrame("x")));
  EXPECT_EQ(Printable(c.TakeSent()), Printable(DeliveryFrame("x")));
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(b), -1);
  EXPECT_EQ(relay::ConnectedClients->Count(), 2);
}

TEST_F(ClientHub, SenderRemovedByItsOwnBroadcastStopsItsRead) {
  auto& bob = Named("bob");
  auto& alice = Named("alice");
  alice.FailNextSend();
  // The broadcast fails on alice's own connection; the frame behind it in
  // the same read must not be handled, and her record must not come back.
  alice.Inject(ClientFrame("mallory", "FORWARD", "*", "one") +
               ClientFrame("mallory", "FORWARD", "bob", "two"));
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("one")));
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(alice), -1);
  EXPECT_EQ(relay::ConnectedClients->IndexOfName("mallory"), -1);
  EXPECT_EQ(relay::ConnectedClients->IndexOfName("alice"), -1);
}

TEST_F(ClientHub, RecordAheadOfTheSenderRemovedMidReadLeavesTheSenderItsNames) {
  auto& bob = Named("bob");
  auto& carol = Named("carol");
  auto& alice = Named("alice");
  bob.FailNextSend();
  // bob's record goes during the first frame, which may move alice's: the
  // frames behind it must still name alice's record, not carol's.
  alice.Inject(ClientFrame("al", "FORWARD", "bob", "one") +
               ClientFrame("ally", "FORWARD", "carol", "two"));
  EXPECT_FALSE(bob.Connected());
  EXPECT_EQ(Printable(carol.TakeSent()), Printable(DeliveryFrame("two")));
  const int index = relay::ConnectedClients->IndexOfSocket(alice);
  ASSERT_GE(index, 0);
  EXPECT_EQ(relay::ConnectedClients->Items(index).Name(), "ally");
  EXPECT_EQ(relay::ConnectedClients->IndexOfName("ally"), index);
  EXPECT_EQ(relay::ConnectedClients->IndexOfName("carol"),
            relay::ConnectedClients->IndexOfSocket(carol));
}

TEST_F(ClientHub, RunsOfMessagesToOneNameFollowItWhenItMoves) {
  auto& first = Named("dave");
  auto& alice = Named("alice");
  alice.Inject(ClientFrame("alice", "FORWARD", "dave", "a") +
               ClientFrame("alice", "FORWARD", "dave", "b"));
  EXPECT_EQ(Printable(first.TakeSent()), Printable(DeliveryFrame("a") + DeliveryFrame("b")));
  // The name moves to a later connection, then back to the first.
  first.Inject(ClientFrame("other", "FORWARD", "nobody", "x"));
  auto& second = Named("dave");
  alice.Inject(ClientFrame("alice", "FORWARD", "dave", "c"));
  first.Inject(ClientFrame("dave", "FORWARD", "nobody", "y"));
  alice.Inject(ClientFrame("alice", "FORWARD", "dave", "d"));
  EXPECT_EQ(Printable(second.TakeSent()), Printable(DeliveryFrame("c")));
  EXPECT_EQ(Printable(first.TakeSent()), Printable(DeliveryFrame("d")))
      << "the first bearer in list order";
  // The bearer just found leaves: the name is the next bearer's.
  first.PeerClose();
  alice.Inject(ClientFrame("alice", "FORWARD", "dave", "e"));
  EXPECT_EQ(Printable(second.TakeSent()), Printable(DeliveryFrame("e")));
}

TEST_F(ClientHub, FramesOfOneReadToOneClientLeaveInOneSendUntilTheWayChanges) {
  auto& bob = Named("bob");
  auto& carol = Named("carol");
  auto& alice = Named("alice");
  const auto toBob = [](const std::string& body) {
    return ClientFrame("alice", "FORWARD", "bob", body);
  };
  // A run ends at another recipient, at a frame without a body, at a
  // broadcast and at the end of the read; a body may hold NULs.
  alice.Inject(toBob("1") + toBob("2") + toBob("3") +
               ClientFrame("alice", "FORWARD", "carol", "4") + toBob("5") +
               Frame("alice\0FORWARD\0bob\0"s) + toBob("6") + toBob("7") +
               ClientFrame("alice", "FORWARD", "*", "8") + toBob("9") + toBob("x\0y"s));
  const std::vector<std::string> sends{DeliveryFrame("1") + DeliveryFrame("2") + DeliveryFrame("3"),
                                       DeliveryFrame("5"), DeliveryFrame("6") + DeliveryFrame("7"),
                                       DeliveryFrame("8"),
                                       DeliveryFrame("9") + DeliveryFrame("x\0y"s)};
  EXPECT_EQ(bob.Stream.SentTexts, sends);
  EXPECT_EQ(Printable(carol.TakeSent()), Printable(DeliveryFrame("4") + DeliveryFrame("8")));
  EXPECT_EQ(Printable(alice.TakeSent()), Printable(DeliveryFrame("8")));
}

TEST_F(ClientHub, ALongRunLeavesInSendsOfBoundedSize) {
  auto& bob = Named("bob");
  auto& alice = Named("alice");
  const std::string body(100, 'b');
  std::string frames;
  std::string deliveries;
  // Enough for three runs at their bound.
  while (deliveries.size() < 3 * relay::TDeliveryRun::MaxBytes) {
    frames += ClientFrame("alice", "FORWARD", "bob", body);
    deliveries += DeliveryFrame(body);
  }
  alice.Inject(frames);
  const std::vector<std::string> sends = bob.Stream.SentTexts;
  ASSERT_GT(sends.size(), 2u);
  for (const std::string& send : sends)
    EXPECT_LT(send.size(), relay::TDeliveryRun::MaxBytes + DeliveryFrame(body).size());
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(deliveries));
}

TEST_F(ClientHub, FrameThatRenamesItsSenderStartsNoRun) {
  // Until the first frame names it, the sender is the first unnamed record:
  // the second frame, though it reads the same, finds nobody.
  auto& x = Accept();
  x.Inject(ClientFrame("frank", "FORWARD", "", "one") + ClientFrame("frank", "FORWARD", "", "two"));
  EXPECT_EQ(Printable(x.TakeSent()), Printable(DeliveryFrame("one")));
}

TEST_F(ClientHub, FailedSendOfARunRemovesItsTargetOrStopsTheSendersRead) {
  std::vector<std::string> reports;
  platform::SetUnhandledErrorHandler([&](const std::string& m) { reports.push_back(m); });
  auto& bob = Named("bob");
  auto& carol = Named("carol");
  auto& alice = Named("alice");
  bob.FailNextSend();
  alice.Inject(ClientFrame("alice", "FORWARD", "bob", "1") +
               ClientFrame("alice", "FORWARD", "bob", "2") +
               ClientFrame("alice", "FORWARD", "carol", "3"));
  EXPECT_FALSE(bob.Connected());
  EXPECT_EQ(Printable(carol.TakeSent()), Printable(DeliveryFrame("3")));
  // A run to the sender itself that fails ends the sender's read.
  alice.FailNextSend();
  alice.Inject(ClientFrame("alice", "FORWARD", "alice", "4") +
               ClientFrame("alice", "FORWARD", "alice", "5") +
               ClientFrame("alice", "FORWARD", "carol", "6"));
  platform::SetUnhandledErrorHandler(nullptr);
  EXPECT_EQ(reports, std::vector<std::string>{}) << "no frame handled for a record that is gone";
  EXPECT_FALSE(alice.Connected());
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(alice), -1);
  EXPECT_EQ(carol.TakeSent(), "");
}

TEST_F(ClientHub, ErrorDropsTheRecordAndItsNameAndIsSwallowed) {
  std::vector<std::string> reports;
  platform::SetUnhandledErrorHandler([&](const std::string& m) { reports.push_back(m); });
  auto& bob = Named("bob");
  auto& x = Named("xavier");
  x.Inject("5\0xav"s); // an incomplete frame waits
  x.PeerError(104);    // error event, then disconnect event
  platform::SetUnhandledErrorHandler(nullptr);
  EXPECT_TRUE(reports.empty()) << "the hub handles the error: " << reports.front();
  EXPECT_FALSE(x.Connected());
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(x), -1);
  EXPECT_EQ(relay::ConnectedClients->IndexOfName("xavier"), -1);
  // The name is free for a new connection, which starts with an empty buffer.
  auto& again = Named("xavier");
  again.Inject(ClientFrame("xavier", "FORWARD", "bob", "back"));
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("back")));
}

TEST_F(ClientHub, OversizeFrameClosesOnlyThatConnection) {
  auto& bob = Named("bob");
  auto& big = Named("big");
  big.Inject("1048577\0"s);
  EXPECT_FALSE(big.Connected());
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(big), -1);
  auto& alice = Named("alice");
  alice.Inject(ClientFrame("alice", "FORWARD", "bob", "fine"));
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("fine")));

  auto& endless = Accept();
  endless.Inject(std::string(relay::MaxClientFrameLength, '7'));
  EXPECT_TRUE(endless.Connected());
  endless.Inject(std::string(65, '7'));
  EXPECT_FALSE(endless.Connected());
}

TEST_F(ClientHub, LargestFrameIsDelivered) {
  auto& bob = Named("bob");
  const std::string body(relay::MaxClientFrameLength - Fields({"a", "FORWARD", "bob", ""}).size(),
                         'b');
  Named("a").Inject(ClientFrame("a", "FORWARD", "bob", body));
  EXPECT_EQ(bob.TakeSent(), DeliveryFrame(body));
}

TEST_F(ClientHub, StopAllClosesEveryConnectionAndStartAllReopens) {
  auto& bob = Named("bob");
  relay::StopAll();
  EXPECT_FALSE(bob.Connected());
  EXPECT_EQ(relay::ConnectedClients->Count(), 0);
  EXPECT_EQ(platform::fake::World().ListenerOn(6666), nullptr);
  relay::StartAll();
  auto& again = Named("bob");
  Named("z").Inject(ClientFrame("z", "FORWARD", "bob", "back"));
  EXPECT_EQ(Printable(again.TakeSent()), Printable(DeliveryFrame("back")));
}

TEST(NodeSettings, DefaultsWithoutAFile) {
  TFakeNode node(nullptr);
  node.Start();
  EXPECT_NE(platform::fake::World().ListenerOn(6666), nullptr);
}

TEST(NodeSettings, AnIniThatCannotBeReadFailsStartAllNamingItsPath) {
  TFakeNode node(nullptr);
  const std::filesystem::path ini = node.Dir() / relay::ConfigFileName;
  std::filesystem::create_directory(ini);
  relay::ComputeIdentity();
  try {
    relay::StartAll();
    ADD_FAILURE() << "StartAll took a directory for its ini";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(ini.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(platform::fake::World().ListenerOn(6666), nullptr);
  EXPECT_EQ(platform::fake::World().ListenerOn(6667), nullptr);
}

TEST(NodeSettings, HexClientPort) {
  // Neither default port: a broken hex reading cannot pass by luck.
  TFakeNode node("[Connection]\nClientPort=0x1A2B\n");
  node.Start();
  EXPECT_EQ(relay::ConnectedClients->Listener->Port, 0x1A2B);
  EXPECT_NE(platform::fake::World().ListenerOn(6699), nullptr);
  EXPECT_EQ(platform::fake::World().ListenerOn(6666), nullptr);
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
