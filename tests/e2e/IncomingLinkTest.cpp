// Does the console take servers that dial its server port, deliver and relay their frames byte for
// byte, and ignore every connection that has not logged in?
#include "tests/e2e/LinkFixture.h"

#include <gmock/gmock.h>

#include <memory>

namespace e2e {
namespace {

using ::testing::ElementsAre;

const std::string Password = "sesame-42";
const std::string PeerOne = "10.1.1.1/PEERONE";
const std::string PeerTwo = "10.2.2.2/PEERTWO";
const std::string PeerThree = "10.3.3.3/PEERTHREE";
const std::string FarFuture = "99991231235959999";

// A relay server played by the test: a connection to the node's server port
// that stamps its frames with its own identity and clock.
class TFakeServer {
public:
  TFakeServer(int serverPort, std::string identity)
      : Link(serverPort), Identity(std::move(identity)) {}

  std::string MakeLogin(std::optional<std::string_view> password) {
    return LoginFrame(Identity, Stamps.Next(), password);
  }
  std::string MakeForward(std::string_view clientFrame) {
    return ForwardFrame(Identity, Stamps.Next(), clientFrame);
  }
  void Send(const std::string& bytes) {
    EXPECT_TRUE(Link.Send(bytes)) << Identity << ": " << Link.LastError();
  }
  // Sends a FORWARD frame carrying that client frame; returns it as sent.
  std::string Forward(std::string_view clientFrame) {
    std::string frame = MakeForward(clientFrame);
    Send(frame);
    return frame;
  }
  void ExpectFrame(const std::string& expected) {
    const std::optional<std::string> frame = Link.ReceiveFrame();
    ASSERT_TRUE(frame.has_value()) << Identity << ": " << Link.LastError();
    EXPECT_EQ(Printable(*frame), Printable(expected)) << "at " << Identity;
  }
  void ExpectNothing() {
    EXPECT_TRUE(Link.ExpectNothing(LinkQuietPeriod)) << Identity << ": " << Link.LastError();
  }

  TClient Link;
  std::string Identity;
  TTimestamps Stamps;
};

void ExpectFrame(TClient& client, const std::string& expected) {
  const std::optional<std::string> frame = client.ReceiveFrame();
  ASSERT_TRUE(frame.has_value()) << client.LastError();
  EXPECT_EQ(Printable(*frame), Printable(expected));
}

void ExpectNothing(TClient& client) {
  EXPECT_TRUE(client.ExpectNothing(LinkQuietPeriod)) << client.LastError();
}

class IncomingLinks : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NAMED_NODES_WORK();
    TNodeConfig config = TNodeConfig::WithFreePorts();
    config.ServerPassword = Password;
    Hub = std::make_unique<TNamedNode>("HUB", config);
    ASSERT_TRUE(Hub->Ready()) << Hub->Stderr();
    Witness = std::make_unique<TClient>(Registered(ClientPort(), "witness"));
  }

  void TearDown() override {
    if (Hub) ExpectCleanStop(*Hub);
  }

  int ClientPort() const { return Hub->Config().ClientPort; }
  int ServerPort() const { return Hub->Config().ServerPort; }
  TClient Client(const std::string& name) const { return Registered(ClientPort(), name); }

  // Proves that everything the server sent before has been handled: a
  // message it carries for the witness reaches the witness (which may have
  // had broadcasts meanwhile). A name with a local bearer goes no further.
  void Sync(TFakeServer& server) {
    const std::string body = "sync " + std::to_string(++SyncCount);
    server.Forward(ClientFrame("probe", "FORWARD", "witness", body));
    for (int skipped = 0; skipped < 50; ++skipped) {
      const std::optional<std::string> frame = Witness->ReceiveFrame();
      ASSERT_TRUE(frame.has_value())
          << "no sync through " << server.Identity << ": " << Witness->LastError();
      if (*frame == DeliveryFrame(body)) return;
    }
    FAIL() << "no sync through " << server.Identity;
  }

  std::unique_ptr<TFakeServer> LoggedIn(const std::string& identity) {
    auto server = std::make_unique<TFakeServer>(ServerPort(), identity);
    server->Send(server->MakeLogin(Password));
    Sync(*server);
    return server;
  }

  std::unique_ptr<TNamedNode> Hub;
  std::unique_ptr<TClient> Witness;

private:
  int SyncCount = 0;
};

struct TRemoteCase {
  const char* Name;
  const char* Recipient;
  bool ToBob;
  bool ToCarol;
  bool Relayed; // to the other logged-in server
};

void PrintTo(const TRemoteCase& c, std::ostream* out) { *out << c.Name; }

class RemoteMessage : public IncomingLinks, public ::testing::WithParamInterface<TRemoteCase> {};

TEST_P(RemoteMessage, ReachesWhomItNamesAndGoesOnUnchangedWhenNotDeliveredHere) {
  const TRemoteCase& c = GetParam();
  TClient bob = Client("bob");
  TClient carol = Client("carol");
  auto one = LoggedIn(PeerOne);
  auto two = LoggedIn(PeerTwo);
  ASSERT_FALSE(HasFatalFailure());

  const std::string body = "line one\0line two"s;
  const std::string sent = one->Forward(ClientFrame("ralph", "FORWARD", c.Recipient, body));
  if (c.Relayed) two->ExpectFrame(sent);
  if (c.ToBob) ExpectFrame(bob, DeliveryFrame(body));
  if (c.ToCarol) ExpectFrame(carol, DeliveryFrame(body));
  Sync(*one);
  one->ExpectNothing();
  two->ExpectNothing();
  ExpectNothing(bob);
  ExpectNothing(carol);
}

INSTANTIATE_TEST_SUITE_P(
    IncomingLinks, RemoteMessage,
    ::testing::Values(TRemoteCase{"ToALocalName", "bob", true, false, false},
                      TRemoteCase{"ToEverybody", "*", true, true, true},
                      TRemoteCase{"ToAnUnknownName", "ghost", false, false, true}),
    [](const ::testing::TestParamInfo<TRemoteCase>& test) { return test.param.Name; });

struct TLocalCase {
  const char* Name;
  const char* Recipient;
  bool ToServers;
  bool ToAlice; // the sender
  bool ToBob;
};

void PrintTo(const TLocalCase& c, std::ostream* out) { *out << c.Name; }

class LocalMessage : public IncomingLinks, public ::testing::WithParamInterface<TLocalCase> {};

TEST_P(LocalMessage, GoesToEveryLoggedInServerWrappedWithThisNodesIdentityUnlessDeliveredHere) {
  const TLocalCase& c = GetParam();
  TClient alice = Client("alice");
  TClient bob = Client("bob");
  auto one = LoggedIn(PeerOne);
  auto two = LoggedIn(PeerTwo);
  ASSERT_FALSE(HasFatalFailure());

  // A length text with a plus sign is valid and must travel as it is.
  const std::string body = "local news";
  const std::string payload = "alice\0FORWARD\0"s + c.Recipient + "\0"s + body;
  const std::string clientFrame = "+" + std::to_string(payload.size()) + "\0"s + payload;
  const std::string before = TimestampText(std::chrono::system_clock::now());
  ASSERT_TRUE(alice.Send(clientFrame)) << alice.LastError();
  if (c.ToAlice) ExpectFrame(alice, DeliveryFrame(body));
  if (c.ToBob) ExpectFrame(bob, DeliveryFrame(body));
  if (c.ToServers) {
    std::vector<std::string> got;
    for (TFakeServer* server : {one.get(), two.get()}) {
      const std::optional<std::string> frame = server->Link.ReceiveFrame();
      ASSERT_TRUE(frame.has_value()) << server->Identity << ": " << server->Link.LastError();
      const std::optional<TServerFrame> fields = ParseServerFrame(*frame);
      ASSERT_TRUE(fields.has_value()) << Printable(*frame);
      EXPECT_EQ(fields->Origin, Hub->Identity());
      EXPECT_TRUE(IsTimestampText(fields->Timestamp)) << Printable(fields->Timestamp);
      // UTC, and the clock's: later texts are later instants.
      const std::string after = TimestampText(std::chrono::system_clock::now());
      EXPECT_LE(before, fields->Timestamp);
      EXPECT_LE(fields->Timestamp, after);
      EXPECT_EQ(Printable(*frame),
                Printable(ForwardFrame(Hub->Identity(), fields->Timestamp, clientFrame)));
      got.push_back(*frame);
    }
    EXPECT_EQ(got[0], got[1]) << "the servers got different frames";
  }
  ASSERT_TRUE(alice.Send(ClientFrame("alice", "FORWARD", "alice", "done"))) << alice.LastError();
  ExpectFrame(alice, DeliveryFrame("done"));
  one->ExpectNothing();
  two->ExpectNothing();
  ExpectNothing(bob);
}

INSTANTIATE_TEST_SUITE_P(
    IncomingLinks, LocalMessage,
    ::testing::Values(TLocalCase{"ToEverybody", "*", true, true, true},
                      TLocalCase{"ToAnUnknownName", "ghost", true, false, false},
                      TLocalCase{"ToALocalName", "bob", false, false, true}),
    [](const ::testing::TestParamInfo<TLocalCase>& test) { return test.param.Name; });

TEST_F(IncomingLinks, AnUnauthenticatedConnectionCannotSilenceARealPeer) {
  TClient bob = Client("bob");
  auto two = LoggedIn(PeerTwo);
  ASSERT_FALSE(HasFatalFailure());

  // Frames in the name of a real peer, stamped far in the future: were they
  // let into the duplicate filter, that peer's real frames would be refused.
  TClient attacker(ServerPort());
  ASSERT_TRUE(attacker.Send(
      ForwardFrame(PeerOne, FarFuture, ClientFrame("mallory", "FORWARD", "*", "forged to all")) +
      ForwardFrame(PeerOne, FarFuture, ClientFrame("mallory", "FORWARD", "bob", "forged to bob")) +
      ForwardFrame("10.6.6.6/MALLORY", FarFuture,
                   ClientFrame("mallory", "FORWARD", "*", "forged too"))))
      << attacker.LastError();
  // This node's own messages go to logged-in servers only.
  const std::string news = ClientFrame("bob", "FORWARD", "*", "news");
  ASSERT_TRUE(bob.Send(news)) << bob.LastError();
  ExpectFrame(bob, DeliveryFrame("news"));
  const std::optional<std::string> atTwo = two->Link.ReceiveFrame();
  ASSERT_TRUE(atTwo.has_value()) << two->Link.LastError();
  EXPECT_EQ(ParseServerFrame(*atTwo).value_or(TServerFrame{}).Rest, news);
  EXPECT_TRUE(attacker.ExpectNothing(LinkQuietPeriod)) << attacker.LastError();
  // A wrong password closes the connection: all it sent before was handled.
  ASSERT_TRUE(attacker.Send(LoginFrame(PeerOne, FarFuture, "guess"))) << attacker.LastError();
  EXPECT_TRUE(attacker.IsClosedByPeer()) << attacker.LastError();
  ExpectNothing(bob);
  two->ExpectNothing();

  // The real peer, whose clock is far behind the forged stamps, is heard.
  auto one = LoggedIn(PeerOne);
  ASSERT_FALSE(HasFatalFailure());
  const std::string sent = one->Forward(ClientFrame("ralph", "FORWARD", "*", "genuine"));
  ExpectFrame(bob, DeliveryFrame("genuine"));
  two->ExpectFrame(sent);
  ExpectNothing(bob);
  two->ExpectNothing();
}

struct TLoginCase {
  const char* Name;
  std::optional<std::string> Password; // none: no password field at all
  bool Accepted;
};

void PrintTo(const TLoginCase& c, std::ostream* out) { *out << c.Name; }

class Login : public IncomingLinks, public ::testing::WithParamInterface<TLoginCase> {};

TEST_P(Login, OnlyTheExactPasswordLogsInAndAnyOtherClosesBeforeWhatFollows) {
  const TLoginCase& c = GetParam();
  TClient bob = Client("bob");
  auto two = LoggedIn(PeerTwo);
  ASSERT_FALSE(HasFatalFailure());

  TFakeServer newcomer(ServerPort(), PeerThree);
  const std::optional<std::string_view> password =
      c.Password ? std::optional<std::string_view>(*c.Password) : std::nullopt;
  const std::string login = newcomer.MakeLogin(password);
  const std::string forward =
      newcomer.MakeForward(ClientFrame("nina", "FORWARD", "*", "right after login"));
  newcomer.Send(login + forward); // in one write
  if (c.Accepted) {
    ExpectFrame(bob, DeliveryFrame("right after login"));
    two->ExpectFrame(forward);
    Sync(newcomer);
  } else {
    EXPECT_TRUE(newcomer.Link.IsClosedByPeer()) << newcomer.Link.LastError();
    Sync(*two);
  }
  ExpectNothing(bob);
  two->ExpectNothing();
}

INSTANTIATE_TEST_SUITE_P(
    IncomingLinks, Login,
    ::testing::Values(TLoginCase{"Right", Password, true},
                      TLoginCase{"RightEndingAtANul", Password + "\0ignored"s, true},
                      TLoginCase{"Wrong", "guess", false}, TLoginCase{"Empty", "", false},
                      TLoginCase{"Missing", std::nullopt, false},
                      TLoginCase{"APrefix", Password.substr(0, Password.size() - 1), false},
                      TLoginCase{"Longer", Password + "x", false},
                      TLoginCase{"OtherCase", "Sesame-42", false}),
    [](const ::testing::TestParamInfo<TLoginCase>& test) { return test.param.Name; });

TEST_F(IncomingLinks, ARelayedFrameGoesToEveryOtherLoggedInServerButNeverBack) {
  TClient bob = Client("bob");
  auto one = LoggedIn(PeerOne);
  auto two = LoggedIn(PeerTwo);
  auto three = LoggedIn(PeerThree);
  ASSERT_FALSE(HasFatalFailure());
  TClient silent(ServerPort()); // connected, never sends
  TClient idle(ServerPort());   // has sent, never logged in
  TTimestamps idleStamps;
  ASSERT_TRUE(idle.Send(ForwardFrame("10.9.9.9/IDLE", idleStamps.Next(),
                                     ClientFrame("ivy", "FORWARD", "ghost", "unheard"))))
      << idle.LastError();

  // Two hands on a message of one's origin: two's last origin is now one's,
  // which must not keep one's later frames from two.
  const std::string viaTwo = ForwardFrame(PeerOne, one->Stamps.Next(),
                                          ClientFrame("ralph", "FORWARD", "ghost", "via two"));
  two->Send(viaTwo);
  one->ExpectFrame(viaTwo);
  three->ExpectFrame(viaTwo);
  // Three hands back a frame of this node's own: ignored, and three's last
  // origin is now this node's, which must not keep its own frames from three.
  three->Send(ForwardFrame(Hub->Identity(), TimestampText(std::chrono::system_clock::now()),
                           ClientFrame("bob", "FORWARD", "*", "came back")));
  Sync(*three);

  const std::string fromOne = one->Forward(ClientFrame("ralph", "FORWARD", "*", "from one"));
  two->ExpectFrame(fromOne);
  three->ExpectFrame(fromOne);
  ExpectFrame(bob, DeliveryFrame("from one"));

  const std::string fromBob = ClientFrame("bob", "FORWARD", "*", "from bob");
  ASSERT_TRUE(bob.Send(fromBob)) << bob.LastError();
  ExpectFrame(bob, DeliveryFrame("from bob"));
  for (TFakeServer* server : {one.get(), two.get(), three.get()}) {
    const std::optional<std::string> frame = server->Link.ReceiveFrame();
    ASSERT_TRUE(frame.has_value()) << server->Identity << ": " << server->Link.LastError();
    const std::optional<TServerFrame> fields = ParseServerFrame(*frame);
    ASSERT_TRUE(fields.has_value()) << Printable(*frame);
    EXPECT_EQ(fields->Origin, Hub->Identity()) << "at " << server->Identity;
    EXPECT_EQ(Printable(fields->Rest), Printable(fromBob)) << "at " << server->Identity;
  }

  Sync(*one);
  for (TFakeServer* server : {one.get(), two.get(), three.get()}) server->ExpectNothing();
  EXPECT_TRUE(silent.ExpectNothing(LinkQuietPeriod)) << silent.LastError();
  EXPECT_TRUE(idle.ExpectNothing(LinkQuietPeriod)) << idle.LastError();
  ExpectNothing(bob);
}

TEST_F(IncomingLinks, CopiesAreRefusedAndDistinctMessagesOfOneMillisecondAllPass) {
  TClient bob = Client("bob");
  auto one = LoggedIn(PeerOne);
  auto two = LoggedIn(PeerTwo);
  ASSERT_FALSE(HasFatalFailure());

  const std::string once = one->Forward(ClientFrame("ralph", "FORWARD", "*", "once"));
  one->Send(once); // again on the same link
  Sync(*one);      // so that one's copy is the first
  two->Send(once); // and as if by another path
  Sync(*two);
  const std::string stamp = one->Stamps.Next();
  const std::string twinOne =
      ForwardFrame(PeerOne, stamp, ClientFrame("ralph", "FORWARD", "*", "twin one"));
  const std::string twinTwo =
      ForwardFrame(PeerOne, stamp, ClientFrame("ralph", "FORWARD", "*", "twin two"));
  one->Send(twinOne + twinTwo);
  // Stamped before one's login, the first frame this node saw from it.
  one->Send(ForwardFrame(PeerOne,
                         TimestampText(std::chrono::system_clock::now() - std::chrono::hours(1)),
                         ClientFrame("ralph", "FORWARD", "*", "stale")));
  Sync(*one);

  EXPECT_THAT(ReceiveFrames(bob, 3), ElementsAre(DeliveryFrame("once"), DeliveryFrame("twin one"),
                                                 DeliveryFrame("twin two")));
  two->ExpectFrame(once);
  two->ExpectFrame(twinOne);
  two->ExpectFrame(twinTwo);
  one->ExpectNothing();
  two->ExpectNothing();
}

TEST_F(IncomingLinks, DistinctMessagesInTheFirstMillisecondSeenFromAnOriginAllPass) {
  TClient bob = Client("bob");
  auto one = LoggedIn(PeerOne);
  ASSERT_FALSE(HasFatalFailure());

  // A node two hops away: its first frames reach this node relayed by one,
  // so no LOGIN of its own came first.
  const std::string faraway = "10.7.7.7/FARAWAY";
  const std::string stamp = TimestampText(std::chrono::system_clock::now());
  one->Send(ForwardFrame(faraway, stamp, ClientFrame("fay", "FORWARD", "*", "first")) +
            ForwardFrame(faraway, stamp, ClientFrame("fay", "FORWARD", "*", "second")));
  Sync(*one);
  EXPECT_THAT(ReceiveFrames(bob, 2), ElementsAre(DeliveryFrame("first"), DeliveryFrame("second")));
}

} // namespace
} // namespace e2e
