// Do server connections that have not logged in get 30 s, at most 16 per
// address and 1,024 in all, 16 MiB of buffers together, and does an address
// that keeps guessing the password get blocked for a minute?
#include "FakeNode.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/Common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::TPeerAddress;
using platform::fake::TFakeConnection;
using platform::fake::TFakeTimer;
using platform::fake::World;
using namespace testsupport;

TPeerAddress Address(std::uint8_t c, std::uint8_t d, std::uint16_t port = 40000) {
  return {{10, 0, c, d}, port};
}

class Admission : public testing::Test {
protected:
  Admission() : Node("[Connection]\nServerPassword=right\n") { Node.Start(); }

  TFakeConnection& Connect(const TPeerAddress& peer = Address(0, 7)) {
    return Node.Listener(6667).Accept(peer);
  }
  // Each LOGIN carries a later timestamp, so that the filter lets it pass.
  void SendLogin(TFakeConnection& c, const std::string& password) {
    const std::string ts = "20261215 8 0 0" + std::to_string(100 + ++Logins);
    c.Inject(LoginFrame("10.0.9." + std::to_string(Logins % 250) + "/PEER", ts, password));
  }
  static bool LoggedIn(TFakeConnection& c) {
    const int i = relay::ConnectedServers->IndexOfSocket(c);
    return i >= 0 && relay::ConnectedServers->Items(i).LoggedIn;
  }
  static void Step(std::int64_t milliseconds) { World().Monotonic += milliseconds; }
  static void Tick() { static_cast<TFakeTimer&>(*relay::ConnectedServers->AdmissionTimer).Fire(); }
  // Ten wrong passwords from the address, each on its own connection.
  void Guess(const TPeerAddress& peer, int times = 10) {
    for (int i = 0; i < times; ++i) SendLogin(Connect(peer), "wrong");
  }
  static std::size_t Listed() { return World().ListenerOn(6667)->ActiveConnections(); }

  TFakeNode Node;
  int Logins = 0;
};

TEST_F(Admission, ConnectionsNotLoggedInAreClosedAfter30Seconds) {
  auto& silent = Connect();
  auto& partial = Connect();
  partial.Inject("40");
  auto& unauthenticated = Connect();
  unauthenticated.Inject(ForwardFrame("10.0.0.3/IN", "20261215 8 0 0  0", "x"));
  auto& peer = Connect();
  SendLogin(peer, "right");
  ASSERT_TRUE(LoggedIn(peer));
  Step(relay::LoginDeadlineMilliseconds - 1);
  Tick();
  EXPECT_TRUE(silent.Connected() && partial.Connected() && unauthenticated.Connected());
  Step(1);
  Tick();
  EXPECT_FALSE(silent.Connected());
  EXPECT_FALSE(partial.Connected());
  EXPECT_FALSE(unauthenticated.Connected());
  EXPECT_TRUE(peer.Connected()) << "a logged-in link has no deadline";
  EXPECT_EQ(relay::ConnectedServers->Count(), 1);
  EXPECT_EQ(relay::ConnectedServers->Admission.WaitingCount(), 0u);
}

TEST_F(Admission, DeadlineCountsFromEachConnectionsAccept) {
  auto& first = Connect();
  Step(20'000);
  auto& second = Connect();
  Step(10'000);
  Tick();
  EXPECT_FALSE(first.Connected());
  EXPECT_TRUE(second.Connected());
  Step(20'000);
  Tick();
  EXPECT_FALSE(second.Connected());
}

TEST_F(Admission, TenWrongPasswordsInAMinuteBlockTheAddressForAMinute) {
  auto& openBefore = Connect();
  Guess(Address(0, 7), 9);
  Step(59'000);
  Guess(Address(0, 7), 1); // the tenth within the minute
  const std::size_t listed = Listed();
  auto& refused = Connect();
  EXPECT_FALSE(refused.Connected()) << "refused at accept";
  EXPECT_EQ(Listed(), listed);
  SendLogin(openBefore, "right");
  EXPECT_FALSE(openBefore.Connected()) << "a LOGIN while blocked is not judged";
  EXPECT_FALSE(LoggedIn(openBefore));
  auto& other = Connect(Address(0, 8));
  SendLogin(other, "right");
  EXPECT_TRUE(LoggedIn(other)) << "other addresses are unaffected";
  Step(relay::BlockMilliseconds - 1);
  EXPECT_FALSE(Connect().Connected());
  Step(1);
  auto& after = Connect();
  ASSERT_TRUE(after.Connected()) << "a minute after the last wrong password";
  SendLogin(after, "right");
  EXPECT_TRUE(LoggedIn(after));
}

TEST_F(Admission, RefusedLoginsDoNotLengthenTheBlock) {
  std::vector<TFakeConnection*> open;
  for (int i = 0; i < 5; ++i) open.push_back(&Connect());
  Guess(Address(0, 7));
  Step(30'000);
  for (TFakeConnection* c : open) SendLogin(*c, "wrong");
  Step(30'000);
  EXPECT_TRUE(Connect().Connected());
}

TEST_F(Admission, WrongPasswordsSpreadOverMoreThanAMinuteBlockNothing) {
  Guess(Address(0, 7), 9);
  Step(relay::GuessWindowMilliseconds);
  Guess(Address(0, 7), 1);
  EXPECT_TRUE(Connect().Connected());
  Guess(Address(0, 7), 8);
  EXPECT_TRUE(Connect().Connected()) << "nine within the last minute";
  Guess(Address(0, 7), 1);
  EXPECT_FALSE(Connect().Connected());
}

TEST_F(Admission, LastingRateIsTenGuessesPerAddressPerMinute) {
  int judged = 0;
  for (int second = 0; second < 600; ++second, Step(1000)) {
    for (int i = 0; i < 20; ++i) {
      auto& c = Connect();
      if (!c.Connected()) break;
      SendLogin(c, "wrong");
      ++judged;
    }
  }
  EXPECT_LE(judged, 100) << "ten minutes";
  EXPECT_GE(judged, 90);
}

TEST_F(Admission, AtMost16WaitingPerAddressAnd1024InAll) {
  std::vector<TFakeConnection*> same;
  for (std::size_t i = 0; i < relay::MaxWaitingPerAddress; ++i) {
    same.push_back(&Connect(Address(0, 7, static_cast<std::uint16_t>(40000 + i))));
    ASSERT_TRUE(same.back()->Connected());
  }
  EXPECT_FALSE(Connect().Connected());
  SendLogin(*same[0], "right");
  EXPECT_TRUE(Connect().Connected()) << "a link that logged in waits no more";
  same[1]->PeerClose();
  EXPECT_TRUE(Connect().Connected()) << "nor one that went";
  EXPECT_FALSE(Connect().Connected());
  // Fill up to 1,024 from other addresses.
  for (std::uint8_t c = 1; relay::ConnectedServers->Admission.WaitingCount() < relay::MaxWaiting;
       ++c) {
    for (std::size_t i = 0; i < relay::MaxWaitingPerAddress &&
                            relay::ConnectedServers->Admission.WaitingCount() < relay::MaxWaiting;
         ++i) {
      ASSERT_TRUE(Connect(Address(c, static_cast<std::uint8_t>(i))).Connected());
    }
  }
  EXPECT_FALSE(Connect(Address(200, 1)).Connected());
}

TEST_F(Admission, GuessingTableIsBoundedAndKeepsBlockedAddresses) {
  Guess(Address(0, 7));
  for (int i = 0; i < 5000; ++i) {
    Step(1);
    relay::ConnectedServers->Admission.WrongPassword(
        Address(static_cast<std::uint8_t>(100 + i / 250), static_cast<std::uint8_t>(i % 250)),
        World().Monotonic);
  }
  EXPECT_EQ(relay::ConnectedServers->Admission.GuessingCount(), relay::MaxGuessingAddresses);
  EXPECT_FALSE(Connect().Connected()) << "the blocked address stays blocked";
}

// Not-logged-in connections that each hold about a MiB of an unfinished frame.
TEST_F(Admission, WaitingBuffersTogetherHoldAtMost16MiB) {
  const std::string header = std::to_string(relay::MaxServerFrameLength) + '\0';
  const std::string body((1u << 20) - 1000, 'x');
  auto& peer = Connect(Address(0, 1));
  SendLogin(peer, "right");
  peer.Inject(header + body); // a logged-in link's buffer does not count
  std::vector<TFakeConnection*> waiting;
  for (std::uint8_t i = 0; i < 16; ++i) {
    waiting.push_back(&Connect(Address(1, i)));
    waiting.back()->Inject(header + body + (i == 5 ? "more" : ""));
  }
  for (TFakeConnection* c : waiting) EXPECT_TRUE(c->Connected());
  auto& last = Connect(Address(2, 1));
  last.Inject(header + body);
  EXPECT_FALSE(waiting[5]->Connected()) << "the one holding the most";
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (i != 5) {
      EXPECT_TRUE(waiting[i]->Connected()) << i;
    }
  }
  EXPECT_TRUE(last.Connected());
  EXPECT_TRUE(peer.Connected());
  EXPECT_LE(relay::ConnectedServers->Admission.BufferedTotal(), relay::MaxWaitingBufferedBytes);
}

} // namespace
