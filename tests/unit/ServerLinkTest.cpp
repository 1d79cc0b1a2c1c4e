// Do incoming server links log in only with the password, keep
// unauthenticated input away from the filter, and relay every frame to every
// other logged-in link exactly once?
#include "FakeNode.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/Common.h"
#include "relaycore/ServerRelay.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace testsupport;
using platform::fake::TFakeConnection;

const std::int64_t Base = platform::ToUnixMilliseconds({2026, 12, 15, 9, 3, 7, 45});

class ServerLinks : public testing::Test {
protected:
  explicit ServerLinks(const char* ini = "[Connection]\nServerPassword=s3cret\n") : Node(ini) {
    Node.Start();
  }

  // Each call gives a later timestamp, all before the node's own clock.
  std::string NextTS() {
    return relay::FormatTimestamp(platform::FromUnixMilliseconds(Base - 100'000 + ++Tick));
  }
  TFakeConnection& Connect() { return Node.Listener(6667).Accept(); }
  TFakeConnection& Peer(const std::string& origin, const std::string& password = "s3cret") {
    auto& c = Connect();
    c.Inject(LoginFrame(origin, NextTS(), password));
    return c;
  }
  TFakeConnection& Client(const std::string& name) {
    auto& c = Node.NamedClient(name);
    c.TakeSent();
    return c;
  }
  static bool LoggedIn(TFakeConnection& c) {
    const int i = relay::ConnectedServers->IndexOfSocket(c);
    return i >= 0 && relay::ConnectedServers->Items(i).LoggedIn;
  }
  static std::string PeerOrigin(TFakeConnection& c) {
    return relay::ConnectedServers->Items(relay::ConnectedServers->IndexOfSocket(c)).PeerOrigin;
  }

  TFakeNode Node;
  int Tick = 0;
};

TEST_F(ServerLinks, RemoteUserReachesALocalClientAndGoesNoFurther) {
  auto& bob = Client("bob");
  auto& p1 = Peer("10.0.0.9/P1");
  auto& p2 = Peer("10.0.0.8/P2");
  p1.Inject(ForwardFrame("10.0.0.9/P1", NextTS(), ClientFrame("alice", "FORWARD", "bob", "hi")));
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("hi")));
  EXPECT_EQ(p1.TakeSent(), "");
  EXPECT_EQ(p2.TakeSent(), "");
}

TEST(ServerLinkWorkedExample, LocalMessageForAnUnknownNameIsWrappedToTheByte) {
  TFakeNode node("");
  platform::fake::World().HostName = "HOSTA";
  platform::fake::World().Hosts = {{"HOSTA", {{10, 0, 0, 5}}}};
  node.Start();
  auto& peer = node.Listener(6667).Accept();
  peer.Inject(LoginFrame("10.0.0.9/P1", "20261215 9 3 7  0", ""));
  auto& alice = node.Listener(6666).Accept();
  alice.Inject("20\0alice\0FORWARD\0bob\0hi"s);
  EXPECT_EQ(Printable(peer.TakeSent()), Printable("64\00010.0.0.5/HOSTA\0"
                                                  "20261215 9 3 7 45\0FORWARD\0"
                                                  "20\0alice\0FORWARD\0bob\0hi"s));
}

TEST_F(ServerLinks, BroadcastsTravelBothWays) {
  auto& bob = Client("bob");
  auto& p1 = Peer("10.0.0.9/P1");
  auto& p2 = Peer("10.0.0.8/P2");
  // From a local client: every local connection and every logged-in link.
  bob.Inject(ClientFrame("bob", "FORWARD", "*", "local news"));
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("local news")));
  const std::string outgoing = p1.TakeSent();
  EXPECT_NE(outgoing.find(ClientFrame("bob", "FORWARD", "*", "local news")), std::string::npos);
  EXPECT_EQ(Printable(p2.TakeSent()), Printable(outgoing));
  // From a peer: every local connection, then every other link, byte for byte.
  const std::string remote =
      ForwardFrame("10.0.0.9/P1", NextTS(), ClientFrame("zed", "FORWARD", "*", "remote news"));
  p1.Inject(remote);
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("remote news")));
  EXPECT_EQ(Printable(p2.TakeSent()), Printable(remote));
  EXPECT_EQ(p1.TakeSent(), "") << "never back over the link it came on";
}

TEST_F(ServerLinks, RelayIgnoresRememberedOriginsOfOtherLinks) {
  auto& p1 = Peer("10.0.0.9/P1");
  auto& p2 = Peer("10.0.0.8/P2");
  auto& p3 = Peer("10.0.0.7/P3");
  // p2's last frame carried P1's origin; it must still receive P1's frames.
  p2.Inject(ForwardFrame("10.0.0.9/P1", NextTS(), ClientFrame("a", "FORWARD", "nobody", "via p2")));
  EXPECT_EQ(PeerOrigin(p2), "10.0.0.9/P1");
  p1.TakeSent();
  p3.TakeSent();
  const std::string frame =
      ForwardFrame("10.0.0.9/P1", NextTS(), ClientFrame("a", "FORWARD", "nobody", "direct"));
  p1.Inject(frame);
  EXPECT_EQ(Printable(p2.TakeSent()), Printable(frame));
  EXPECT_EQ(Printable(p3.TakeSent()), Printable(frame));
  EXPECT_EQ(p1.TakeSent(), "");
}

TEST_F(ServerLinks, CopiesArrivingByAnotherPathAreDroppedOnce) {
  auto& bob = Client("bob");
  auto& p1 = Peer("10.0.0.9/P1");
  auto& p2 = Peer("10.0.0.8/P2");
  const std::string first =
      ForwardFrame("10.0.0.7/FAR", NextTS(), ClientFrame("a", "FORWARD", "*", "one"));
  const std::string second =
      ForwardFrame("10.0.0.7/FAR", NextTS(), ClientFrame("a", "FORWARD", "*", "two"));
  for (const auto& f : {first, second}) {
    p1.Inject(f);
    p2.Inject(f);
  }
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("one") + DeliveryFrame("two")));
}

struct TLoginCase {
  const char* What;
  const char* Ini;
  std::string PasswordField; // what follows "LOGIN"; "<none>" for no field at all
  bool Accepted;
};

class ServerLogin : public testing::TestWithParam<TLoginCase> {};

TEST_P(ServerLogin, OnlyTheConfiguredPasswordLogsIn) {
  const TLoginCase& c = GetParam();
  TFakeNode node(c.Ini);
  node.Start();
  auto& bob = node.NamedClient("bob");
  bob.TakeSent();
  auto& peer = node.Listener(6667).Accept();
  const std::string login = c.PasswordField == "<none>"
                                ? LoginFrame("10.0.0.9/P1", "20261215 9 1 0  0", std::nullopt)
                                : LoginFrame("10.0.0.9/P1", "20261215 9 1 0  0", c.PasswordField);
  peer.Inject(login);
  EXPECT_EQ(peer.Connected(), c.Accepted) << c.What;
  if (!c.Accepted) return;
  peer.Inject(
      ForwardFrame("10.0.0.9/P1", "20261215 9 1 0  1", ClientFrame("a", "FORWARD", "bob", "in")));
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("in"))) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, ServerLogin,
    testing::Values(
        TLoginCase{"empty setting, empty field", "", "", true},
        TLoginCase{"empty setting, no field", "", "<none>", true},
        TLoginCase{"empty setting, a password", "", "x", false},
        TLoginCase{"right", "[Connection]\nServerPassword=s3cret\n", "s3cret", true},
        TLoginCase{"right, then more fields", "[Connection]\nServerPassword=s3cret\n",
                   "s3cret\0ignored"s, true},
        TLoginCase{"wrong case", "[Connection]\nServerPassword=s3cret\n", "S3CRET", false},
        TLoginCase{"prefix", "[Connection]\nServerPassword=s3cret\n", "s3cre", false},
        TLoginCase{"empty", "[Connection]\nServerPassword=s3cret\n", "", false},
        TLoginCase{"no field", "[Connection]\nServerPassword=s3cret\n", "<none>", false}));

TEST_F(ServerLinks, WrongPasswordClosesBeforeTheFrameBehindIt) {
  auto& bob = Client("bob");
  auto& p = Connect();
  p.Inject(LoginFrame("10.0.0.9/P1", NextTS(), "guess") +
           ForwardFrame("10.0.0.9/P1", NextTS(), ClientFrame("a", "FORWARD", "bob", "sneaky")));
  EXPECT_FALSE(p.Connected());
  EXPECT_EQ(relay::ConnectedServers->IndexOfSocket(p), -1);
  EXPECT_EQ(bob.TakeSent(), "");
}

TEST_F(ServerLinks, UnauthenticatedFramesLeaveTheFilterAlone) {
  auto& bob = Client("bob");
  auto& attacker = Connect();
  // A far-future timestamp for a real node's origin, before any login.
  attacker.Inject(
      ForwardFrame("10.0.0.9/P1", "29991231235959999", ClientFrame("a", "FORWARD", "bob", "fake")));
  attacker.Inject(Frame(Fields({"10.0.0.9/P1", "29991231235959999", "HELLO"})));
  EXPECT_EQ(bob.TakeSent(), "");
  EXPECT_TRUE(attacker.Connected());
  EXPECT_FALSE(LoggedIn(attacker));
  EXPECT_EQ(PeerOrigin(attacker), "10.0.0.9/P1") << "the remembered origin still follows";
  EXPECT_EQ(relay::ServerMessages->IndexOfOrigin("10.0.0.9/P1"), -1);
  // The genuine node logs in and is heard; the attacker's link receives nothing.
  auto& real = Peer("10.0.0.9/P1");
  EXPECT_TRUE(LoggedIn(real));
  real.Inject(ForwardFrame("10.0.0.9/P1", NextTS(), ClientFrame("a", "FORWARD", "*", "genuine")));
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("genuine")));
  EXPECT_EQ(attacker.TakeSent(), "");
}

TEST_F(ServerLinks, LoginRefusedByTheFilterLeavesTheLinkOut) {
  auto& own = Peer(relay::NodeIdentity);
  EXPECT_TRUE(own.Connected());
  EXPECT_FALSE(LoggedIn(own)) << "a peer with this node's identity never logs in";

  auto& first = Peer("10.0.0.9/P1");
  EXPECT_TRUE(LoggedIn(first));
  auto& stale = Connect();
  stale.Inject(LoginFrame("10.0.0.9/P1", "20200101 0 0 0  0", "s3cret"));
  EXPECT_TRUE(stale.Connected());
  EXPECT_FALSE(LoggedIn(stale));
  // A reconnect with a later timestamp logs in again.
  auto& again = Peer("10.0.0.9/P1");
  EXPECT_TRUE(LoggedIn(again));
}

TEST_F(ServerLinks, OwnFramesComingBackAreIgnoredButTheLinkStillCarriesOurs) {
  auto& bob = Client("bob");
  auto& p1 = Peer("10.0.0.9/P1");
  p1.Inject(
      ForwardFrame(relay::NodeIdentity, NextTS(), ClientFrame("bob", "FORWARD", "*", "echo")));
  EXPECT_EQ(bob.TakeSent(), "");
  EXPECT_EQ(PeerOrigin(p1), relay::NodeIdentity);
  bob.Inject(ClientFrame("bob", "FORWARD", "nobody", "still goes"));
  EXPECT_NE(p1.TakeSent().find(ClientFrame("bob", "FORWARD", "nobody", "still goes")),
            std::string::npos);
}

TEST_F(ServerLinks, CarriedFramesThatDeliverNothingGoNoFurther) {
  auto& bob = Client("bob");
  auto& p1 = Peer("10.0.0.9/P1");
  auto& p2 = Peer("10.0.0.8/P2");
  for (const auto& carried :
       {ClientFrame("a", "PING", "*", "x"), ClientFrame("a", "FORWARD", "*", ""),
        Frame(Fields({"a", "FORWARD", "bob"}))}) {
    p1.Inject(ForwardFrame("10.0.0.9/P1", NextTS(), carried));
  }
  p1.Inject(Frame(Fields({"10.0.0.9/P1", NextTS(), "OTHER", "x"})));
  EXPECT_EQ(bob.TakeSent(), "");
  EXPECT_EQ(p2.TakeSent(), "");
  EXPECT_TRUE(p1.Connected());
}

// What the one link was sent, frame by frame, as the client frames carried.
std::vector<std::string> CarriedFrames(TFakeConnection& link) {
  std::vector<std::string> carried;
  std::string buffer;
  const std::string sent = link.TakeSent();
  relay::TFrameCursor frames(buffer, sent, relay::TFrameLimits{1u << 24, 1u << 24});
  while (frames.Next()) carried.emplace_back(relay::CutServerFrame(frames.Frame()).Rest);
  return carried;
}

TEST_F(ServerLinks, ANameGoesToTheNetworkOnlyWhileNoClientHereBearsIt) {
  auto& p1 = Peer("10.0.0.9/P1");
  auto& alice = Client("alice");
  const std::string toBob = ClientFrame("alice", "FORWARD", "bob", "where?");
  alice.Inject(toBob + toBob);
  EXPECT_EQ(CarriedFrames(p1), (std::vector<std::string>{toBob, toBob}));
  auto& bob = Client("bob");
  alice.Inject(toBob);
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("where?")));
  EXPECT_EQ(p1.TakeSent(), "");
  bob.PeerClose();
  alice.Inject(toBob);
  EXPECT_EQ(CarriedFrames(p1), (std::vector<std::string>{toBob}));
}

// A wrapped frame long enough for the links to share it is a text of its
// own: wrapping the next frames, short or long, never writes into it.
TEST_F(ServerLinks, WrappingAnotherFrameLeavesOneStillHeldWhole) {
  Peer("10.0.0.9/P1");
  const std::string longBody(platform::SharedTextMinBytes, 'f');
  const std::string first = ClientFrame("alice", "FORWARD", "bob", longBody);
  const platform::TSharedText held = relay::ConnectedClients->WrapForServers(first).Shared;
  ASSERT_TRUE(held);
  const std::string before = *held;
  const relay::TFanOutText small =
      relay::ConnectedClients->WrapForServers(ClientFrame("alice", "FORWARD", "bob", "second"));
  EXPECT_FALSE(small.Shared) << "a short frame is copied by every send";
  relay::ConnectedClients->WrapForServers(ClientFrame("alice", "FORWARD", "bob", longBody + "3"));
  EXPECT_EQ(Printable(*held), Printable(before));
  EXPECT_EQ(Printable(std::string(relay::CutServerFrame(*held).Rest)), Printable(first));
}

TEST_F(ServerLinks, FailedSendDuringRelayRemovesOnlyThatLink) {
  auto& p1 = Peer("10.0.0.9/P1");
  auto& p2 = Peer("10.0.0.8/P2");
  auto& p3 = Peer("10.0.0.7/P3");
  auto& p4 = Peer("10.0.0.6/P4");
  p2.FailNextSend();
  const std::string frame =
      ForwardFrame("10.0.0.9/P1", NextTS(), ClientFrame("a", "FORWARD", "*", "x"));
  p1.Inject(frame);
  EXPECT_FALSE(p2.Connected());
  EXPECT_EQ(relay::ConnectedServers->IndexOfSocket(p2), -1);
  EXPECT_EQ(Printable(p3.TakeSent()), Printable(frame));
  EXPECT_EQ(Printable(p4.TakeSent()), Printable(frame));
  EXPECT_EQ(relay::ConnectedServers->Count(), 3);
  // A link ahead of the reader goes in the middle of a read: the reader
  // keeps its own record for the frames after.
  p1.FailNextSend();
  const std::string one =
      ForwardFrame("10.0.0.6/P4", NextTS(), ClientFrame("a", "FORWARD", "*", "one"));
  const std::string two =
      ForwardFrame("10.0.0.6/P4", NextTS(), ClientFrame("a", "FORWARD", "*", "two"));
  p4.Inject(one + two);
  EXPECT_EQ(relay::ConnectedServers->IndexOfSocket(p1), -1);
  EXPECT_EQ(Printable(p3.TakeSent()), Printable(one + two));
  EXPECT_EQ(PeerOrigin(p4), "10.0.0.6/P4");
  EXPECT_EQ(PeerOrigin(p3), "10.0.0.7/P3");
}

// Four of six links go during the first frame of a read, enough for the
// list to squeeze their holes out and move the reader's record: the frames
// after it still belong to the reader's own record.
TEST_F(ServerLinks, LinksGoingAheadOfTheReaderMidReadLeaveItItsRecord) {
  auto& bob = Client("bob");
  std::vector<TFakeConnection*> links;
  for (const char* origin :
       {"10.0.1.1/L1", "10.0.1.2/L2", "10.0.1.3/L3", "10.0.1.4/L4", "10.0.1.5/L5", "10.0.1.6/L6"})
    links.push_back(&Peer(origin));
  TFakeConnection& reader = *links[5];
  const int before = relay::ConnectedServers->IndexOfSocket(reader);
  for (std::size_t i = 0; i < 4; ++i) links[i]->FailNextSend();
  const std::string one =
      ForwardFrame("10.0.1.6/L6", NextTS(), ClientFrame("a", "FORWARD", "*", "one"));
  const std::string two =
      ForwardFrame("10.0.9.9/FAR", NextTS(), ClientFrame("a", "FORWARD", "*", "two"));
  reader.Inject(one + two);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(relay::ConnectedServers->IndexOfSocket(*links[i]), -1);
  EXPECT_NE(relay::ConnectedServers->IndexOfSocket(reader), before) << "the scenario: it moved";
  EXPECT_EQ(relay::ConnectedServers->Count(), 2);
  EXPECT_EQ(Printable(bob.TakeSent()), Printable(DeliveryFrame("one") + DeliveryFrame("two")));
  EXPECT_EQ(Printable(links[4]->TakeSent()), Printable(one + two));
  EXPECT_TRUE(LoggedIn(reader));
  EXPECT_EQ(PeerOrigin(reader), "10.0.9.9/FAR");
  EXPECT_EQ(PeerOrigin(*links[4]), "10.0.1.5/L5");
  EXPECT_EQ(reader.TakeSent(), "");
}

// The second half of the frame arrives while the first waits in the
// sender's buffer, and the broadcast's send to the sender itself fails,
// which frees that buffer: the network must still get the frame whole.
TEST_F(ServerLinks, BroadcastWhoseSenderFailsStillReachesTheNetworkWhole) {
  auto& p1 = Peer("10.0.0.9/P1");
  auto& p2 = Peer("10.0.0.8/P2");
  auto& alice = Client("alice");
  const std::string frame = ClientFrame("alice", "FORWARD", "*", "last words, and more of them");
  alice.Inject(frame.substr(0, 9));
  alice.FailNextSend();
  alice.Inject(frame.substr(9));
  EXPECT_EQ(relay::ConnectedClients->IndexOfSocket(alice), -1);
  for (TFakeConnection* peer : {&p1, &p2}) {
    const std::string sent = peer->TakeSent();
    const relay::TServerFrame cut = relay::CutServerFrame(sent);
    EXPECT_EQ(cut.Command, "FORWARD");
    EXPECT_EQ(Printable(std::string(cut.Rest)), Printable(frame));
  }
}

TEST_F(ServerLinks, LinksThatAreNotLoggedInReceiveNothing) {
  auto& silent = Connect();
  auto& wrongThenGone = Connect();
  wrongThenGone.Inject(ForwardFrame("x", NextTS(), ClientFrame("a", "FORWARD", "*", "x")));
  auto& p1 = Peer("10.0.0.9/P1");
  Client("bob").Inject(ClientFrame("bob", "FORWARD", "*", "hello"));
  EXPECT_EQ(silent.TakeSent(), "");
  EXPECT_EQ(wrongThenGone.TakeSent(), "");
  EXPECT_NE(p1.TakeSent(), "");
}

TEST_F(ServerLinks, BurstOfIdenticalMessagesGetsDistinctTimestamps) {
  auto& p1 = Peer("10.0.0.9/P1");
  auto& alice = Client("alice");
  const std::string same = ClientFrame("alice", "FORWARD", "nobody", "again");
  alice.Inject(same + same + same);
  const auto& sent = p1.Stream.SentTexts;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0], sent[1]);
  EXPECT_NE(sent[1], sent[2]);
  EXPECT_NE(sent[0], sent[2]);
  // Only the timestamps differ, and they rise: a peer takes all three.
  std::vector<std::string> stamps;
  for (const auto& f : sent) {
    std::string payload = std::string(relay::PayloadOf(f));
    std::string origin, ts;
    relay::ExtractToken(payload, '\0', origin);
    relay::ExtractToken(payload, '\0', ts);
    EXPECT_EQ(origin, relay::NodeIdentity);
    EXPECT_EQ(Printable(payload), Printable("FORWARD\0"s + same));
    stamps.push_back(ts);
  }
  // The clock's own text, then its repeats counted after it.
  const std::string now = relay::FormatTimestamp(platform::fake::World().Clock);
  EXPECT_EQ(stamps, (std::vector<std::string>{now, now + "000001", now + "000002"}));
}

TEST_F(ServerLinks, FrameBoundsLetTheLargestClientFrameCross) {
  auto& bob = Client("bob");
  auto& p1 = Peer("10.0.0.9/P1");
  const std::string head = Fields({"a", "FORWARD", "bob", ""});
  const std::string body(relay::MaxClientFrameLength - head.size(), 'b');
  // The largest client frame, with leading spaces in its length text.
  std::string client = Frame(head + body);
  client.insert(0, 63 - client.find('\0'), ' ');
  ASSERT_LE(client.size(), relay::ClientFrameLimits.MaxPending);
  p1.Inject(ForwardFrame("10.0.0.9/P1", NextTS(), client));
  EXPECT_EQ(bob.TakeSent(), DeliveryFrame(body));

  p1.Inject(std::to_string(relay::MaxServerFrameLength + 1) + '\0');
  EXPECT_FALSE(p1.Connected());
}

} // namespace
