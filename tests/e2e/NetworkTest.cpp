// Do real nodes linked into a network deliver every message to the right clients exactly once,
// whatever its shape, under load, across a restart and past a wrong password?
#include "tests/e2e/LinkFixture.h"

#include "tests/support/TcpTable.h"

#include <algorithm>
#include <cctype>
#include <latch>
#include <map>
#include <thread>

namespace e2e {
namespace {

using TClock = std::chrono::steady_clock;
// A link that is down is dialled again at its timer's next tick, every 10 s.
constexpr auto Tick = 10s;
// A missed tick puts a redial 20 s on; a node slowed by a loaded machine
// stays well short of that.
constexpr auto NextTickBound = Tick * 3 / 2;
// Only caps the waits: a redial counts when it is seen, not when this ends.
constexpr auto RedialWait = 3 * Tick;

struct TUser {
  std::size_t Node;
  std::string Name;
  TClient Client;
};

// perNode registered clients on every node, named after their node.
std::vector<TUser> UsersOf(TNetwork& net, std::size_t perNode) {
  std::vector<TUser> users;
  for (std::size_t node = 0; node < net.Size(); ++node) {
    for (std::size_t k = 0; k < perNode; ++k) {
      std::string name = net.Node(node).Name() + "-" + std::to_string(k);
      std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      });
      TClient client = Registered(net.Node(node).Config().ClientPort, name);
      users.push_back({node, name, std::move(client)});
    }
  }
  return users;
}

// Every user must get exactly the delivery frames expected of it, each as
// often as listed, and nothing more: once all have had their count, one quiet
// period shows that no extra frame is on its way to any of them.
void ExpectExactly(std::vector<TUser>& users,
                   std::map<std::string, std::vector<std::string>> expected,
                   std::chrono::milliseconds timeout = DefaultTimeout) {
  std::vector<std::vector<std::string>> got(users.size());
  for (std::size_t u = 0; u < users.size(); ++u) {
    while (got[u].size() < expected[users[u].Name].size()) {
      std::optional<std::string> frame = users[u].Client.ReceiveFrame(timeout);
      if (!frame) break;
      got[u].push_back(std::move(*frame));
    }
  }
  std::this_thread::sleep_for(LinkQuietPeriod);
  for (std::size_t u = 0; u < users.size(); ++u) {
    std::vector<std::string>& want = expected[users[u].Name];
    // Bounded, should a node keep sending.
    while (got[u].size() < 2 * want.size() + 10) {
      std::optional<std::string> extra = users[u].Client.ReceiveFrame(10ms);
      if (!extra) break;
      got[u].push_back(std::move(*extra));
    }
    std::sort(want.begin(), want.end());
    std::sort(got[u].begin(), got[u].end());
    EXPECT_EQ(got[u], want) << users[u].Name << " got " << got[u].size() << " frames, expected "
                            << want.size();
  }
}

void StopAll(TNetwork& net) {
  for (std::size_t i = 0; i < net.Size(); ++i) ExpectCleanStop(net.Node(i));
}

struct TShape {
  const char* Name;
  TNetworkPlan Plan;
};

void PrintTo(const TShape& shape, std::ostream* out) { *out << shape.Name; }

std::string ShapeName(const ::testing::TestParamInfo<TShape>& test) { return test.param.Name; }

class Shape : public ::testing::TestWithParam<TShape> {
protected:
  void SetUp() override { ASSERT_NAMED_NODES_WORK(); }
};

TEST_P(Shape, NamedAndBroadcastMessagesReachEveryoneMeantExactlyOnce) {
  TNetwork net(GetParam().Plan);
  ASSERT_TRUE(net.WaitLinked()) << net.LastError();
  std::vector<TUser> users = UsersOf(net, 2);

  std::map<std::string, std::vector<std::string>> expected;
  for (TUser& from : users) {
    const std::string all = "to all from " + from.Name;
    std::string frames = ClientFrame(from.Name, "FORWARD", "*", all);
    for (TUser& to : users) {
      expected[to.Name].push_back(DeliveryFrame(all));
      if (to.Node == from.Node) continue;
      const std::string note = "to " + to.Name + " from " + from.Name;
      frames += ClientFrame(from.Name, "FORWARD", to.Name, note);
      expected[to.Name].push_back(DeliveryFrame(note));
    }
    ASSERT_TRUE(from.Client.Send(frames)) << from.Client.LastError();
  }
  ExpectExactly(users, expected);
  StopAll(net);
}

INSTANTIATE_TEST_SUITE_P(
    Network, Shape,
    ::testing::Values(TShape{"ChainOfThree", Chain({"ALPHA", "BRAVO", "CHARLIE"})},
                      TShape{"Triangle", Ring({"ALPHA", "BRAVO", "CHARLIE"})},
                      TShape{"StarOfFour", Star({"HUB", "ALPHA", "BRAVO", "CHARLIE"})}),
    ShapeName);

class Load : public Shape {};

TEST_P(Load, EveryClientOfEveryNodeSendingAtOnceStillGivesEachMessageExactlyOnce) {
  constexpr int Distinct = 40; // per client: broadcasts, and notes to a partner
  constexpr int Repeats = 10;  // per client: one broadcast sent again and again
  TNetwork net(GetParam().Plan);
  ASSERT_TRUE(net.WaitLinked()) << net.LastError();
  std::vector<TUser> users = UsersOf(net, 2);

  // A partner: the user of the same rank on the next node.
  const std::size_t perNode = users.size() / net.Size();
  std::map<std::string, std::vector<std::string>> expected;
  std::vector<std::string> batches;
  for (std::size_t u = 0; u < users.size(); ++u) {
    const TUser& from = users[u];
    const TUser& partner = users[(u + perNode) % users.size()];
    std::string batch;
    for (int k = 0; k < Distinct; ++k) {
      const std::string all = from.Name + " to all #" + std::to_string(k);
      batch += ClientFrame(from.Name, "FORWARD", "*", all);
      for (const TUser& to : users) expected[to.Name].push_back(DeliveryFrame(all));
      const std::string note = from.Name + " to " + partner.Name + " #" + std::to_string(k);
      batch += ClientFrame(from.Name, "FORWARD", partner.Name, note);
      expected[partner.Name].push_back(DeliveryFrame(note));
    }
    const std::string again = from.Name + " again";
    for (int k = 0; k < Repeats; ++k) {
      batch += ClientFrame(from.Name, "FORWARD", "*", again);
      for (const TUser& to : users) expected[to.Name].push_back(DeliveryFrame(again));
    }
    batches.push_back(std::move(batch));
  }

  std::latch ready(static_cast<std::ptrdiff_t>(users.size()));
  std::vector<std::string> sendErrors(users.size());
  {
    std::vector<std::jthread> senders;
    for (std::size_t u = 0; u < users.size(); ++u) {
      senders.emplace_back([&, u] {
        ready.arrive_and_wait();
        if (!users[u].Client.Send(batches[u])) sendErrors[u] = users[u].Client.LastError();
      });
    }
  }
  for (std::size_t u = 0; u < users.size(); ++u) EXPECT_EQ(sendErrors[u], "") << users[u].Name;
  ExpectExactly(users, expected, 10s);
  StopAll(net);
}

INSTANTIATE_TEST_SUITE_P(
    Network, Load,
    ::testing::Values(TShape{"Triangle", Ring({"ALPHA", "BRAVO", "CHARLIE"})},
                      TShape{"RingOfFour", Ring({"ALPHA", "BRAVO", "CHARLIE", "DELTA"})},
                      TShape{"FullMeshOfFour", FullMesh({"ALPHA", "BRAVO", "CHARLIE", "DELTA"})}),
    ShapeName);

void ExpectEcho(TClient& client, const std::string& name, const std::string& body) {
  ASSERT_TRUE(client.Send(ClientFrame(name, "FORWARD", name, body))) << client.LastError();
  EXPECT_EQ(client.ReceiveFrame(), DeliveryFrame(body)) << name << ": " << client.LastError();
}

void ExpectNote(TClient& from, const std::string& fromName, TClient& to, const std::string& toName,
                const std::string& body) {
  ASSERT_TRUE(from.Send(ClientFrame(fromName, "FORWARD", toName, body))) << from.LastError();
  EXPECT_EQ(to.ReceiveFrame(), DeliveryFrame(body)) << toName << ": " << to.LastError();
}

class Links : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NAMED_NODES_WORK(); }
};

TEST_F(Links, APeerKilledAndRestartedIsLoggedInToAgainByTheNextTick) {
  TNetwork net(Chain({"ALPHA", "BRAVO"})); // bravo dials alpha
  ASSERT_TRUE(net.WaitLinked()) << net.LastError();
  TNamedNode& alpha = net.Node(0);
  TClient ben = Registered(net.Node(1).Config().ClientPort, "ben");
  {
    TClient amy = Registered(alpha.Config().ClientPort, "amy");
    ExpectNote(ben, "ben", amy, "amy", "before");
  }

  alpha.Kill();
  ExpectEcho(ben, "ben", "alone");
  alpha.Restart();
  ASSERT_TRUE(alpha.Ready()) << alpha.Stderr();
  const auto restarted = TClock::now();
  TClient amy = Registered(alpha.Config().ClientPort, "amy");

  // Knocks sent while the link is down are lost; the first one through shows
  // that bravo has logged in to alpha again.
  std::optional<std::string> knock;
  for (int n = 0; n < 200 && !knock && TClock::now() - restarted < RedialWait; ++n) {
    ASSERT_TRUE(ben.Send(ClientFrame("ben", "FORWARD", "amy", "knock " + std::to_string(n))))
        << ben.LastError();
    knock = amy.ReceiveFrame(200ms);
  }
  const auto relinked = TClock::now() - restarted;
  ASSERT_TRUE(knock.has_value()) << "bravo did not log in to alpha again";
  EXPECT_LT(relinked, NextTickBound) << "bravo missed its next tick";
  EXPECT_NE(knock->find("\0FORWARD\0knock "s), std::string::npos) << Printable(*knock);
  // One sent just before may come just after.
  for (int n = 0; n < 100; ++n) {
    const std::optional<std::string> late = amy.ReceiveFrame(LinkQuietPeriod);
    if (!late) break;
    EXPECT_NE(late->find("\0FORWARD\0knock "s), std::string::npos) << Printable(*late);
  }

  ExpectNote(amy, "amy", ben, "ben", "both ways again");
  ExpectNote(ben, "ben", amy, "amy", "and back");
  StopAll(net);
}

// The connections a node's server port has closed, each as the time left of
// its TIME_WAIT, oldest close first: the kernel timed each close, however
// late a loaded machine lets the test look.
std::vector<std::chrono::milliseconds> ClosedAt(int serverPort) {
  std::vector<std::chrono::milliseconds> closes;
  for (const TTcpEntry& entry : TcpTable()) {
    if (entry.LocalPort == serverPort && entry.State == TTcpState::TimeWait)
      closes.push_back(entry.TimerLeft);
  }
  std::sort(closes.begin(), closes.end());
  return closes;
}

// The closes, as soon as there are count of them or more; fewer at the timeout.
std::vector<std::chrono::milliseconds> WaitClosedAt(int serverPort, std::size_t count,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  std::vector<std::chrono::milliseconds> closes = ClosedAt(serverPort);
  while (closes.size() < count && TClock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    closes = ClosedAt(serverPort);
  }
  return closes;
}

TEST_F(Links, AWrongPasswordKeepsALinkRetryingWithoutHarm) {
  TNetworkPlan plan = Chain({"ALPHA", "BRAVO"}); // bravo dials alpha
  plan.ServerPasswords = {"right", ""};
  plan.Links[0].Password = "wrong";
  TNetwork net(plan);
  TNamedNode& alpha = net.Node(0);
  const int alphaServerPort = alpha.Config().ServerPort;
  // Alpha closes each attempt at once; the closed connection stays listed.
  ASSERT_EQ(WaitClosedAt(alphaServerPort, 1, RedialWait).size(), 1u)
      << "bravo's first dial was not refused, or bravo dialled again at once";

  TClient amy = Registered(alpha.Config().ClientPort, "amy");
  TClient ben = Registered(net.Node(1).Config().ClientPort, "ben");
  ASSERT_TRUE(ben.Send(ClientFrame("ben", "FORWARD", "amy", "unheard") +
                       ClientFrame("ben", "FORWARD", "*", "ben to all")))
      << ben.LastError();
  ASSERT_TRUE(amy.Send(ClientFrame("amy", "FORWARD", "ben", "unheard") +
                       ClientFrame("amy", "FORWARD", "*", "amy to all")))
      << amy.LastError();
  EXPECT_EQ(ben.ReceiveFrame(), DeliveryFrame("ben to all")) << ben.LastError();
  EXPECT_EQ(amy.ReceiveFrame(), DeliveryFrame("amy to all")) << amy.LastError();
  EXPECT_TRUE(ben.ExpectNothing(LinkQuietPeriod)) << ben.LastError();
  EXPECT_TRUE(amy.ExpectNothing(LinkQuietPeriod)) << amy.LastError();

  const std::vector<std::chrono::milliseconds> closes =
      WaitClosedAt(alphaServerPort, 2, RedialWait);
  ASSERT_EQ(closes.size(), 2u) << "bravo did not dial again, or more than once a tick";
  // The older close has less of its wait left.
  const auto redialledAfter = closes[1] - closes[0];
  EXPECT_GT(redialledAfter, Tick / 2) << "bravo dialled again before its tick";
  EXPECT_LT(redialledAfter, NextTickBound) << "bravo missed its next tick";
  ExpectEcho(amy, "amy", "still here");
  ExpectEcho(ben, "ben", "still here");
  StopAll(net);
}

} // namespace
} // namespace e2e
