// Does the platform keep the promises the relay core relies on? Built once
// against libuv over loopback and once against the fake, so the fake cannot
// drift from the real thing unnoticed.
#include "Driver.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace contract {
namespace {

using namespace std::chrono_literals;
using platform::TConnection;
using platform::TDialState;
using platform::TErrorEvent;
using platform::TKeepAlive;
using platform::TPeerAddress;

using TCalls = std::vector<std::string>;

platform::TSharedText Shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A text of that length that tells its place in a sequence: a wrong order
// or a text cut short shows in the bytes.
std::string Numbered(std::size_t number, std::size_t length) {
  std::string text = "<" + std::to_string(number) + ">";
  text.resize(length, static_cast<char>('a' + number % 26));
  return text;
}

// Three connections under a node bound, each error and disconnect recorded
// by the connection's name ("b:error:budget", "b:down"); errors are swallowed.
struct TThreeUnderTheNodeBound {
  TThreeUnderTheNodeBound(TDriver& d, bool shed, std::size_t bound) {
    d.Listener().ShedSlowest = shed;
    d.SetNodeMaxUnsent(bound);
    A = d.Connect();
    B = d.Connect();
    C = d.Connect();
    d.Listener().OnClientError = [this](TConnection& x, TErrorEvent kind, int& code) {
      Calls.push_back(Name(x) + ":error:" + Reason(kind, code));
      code = 0;
    };
    d.Listener().OnClientDisconnect = [this](TConnection& x) {
      Calls.push_back(Name(x) + ":down");
    };
  }
  static std::string Reason(TErrorEvent kind, int code) {
    if (kind == TErrorEvent::Send && code == platform::UnsentBoundErrorCode) return "bound";
    if (kind == TErrorEvent::Send && code == platform::UnsentBudgetErrorCode) return "budget";
    return std::to_string(code);
  }
  bool Connected() const { return A && B && C; }
  std::string Name(const TConnection& x) const {
    return &x == A ? "a" : &x == B ? "b" : &x == C ? "c" : "?";
  }

  TConnection* A = nullptr;
  TConnection* B = nullptr;
  TConnection* C = nullptr;
  TCalls Calls;
};

// Records each listener event as it happens, with what the connection says
// about itself at that moment.
struct TListenerLog {
  explicit TListenerLog(TDriver& d) {
    d.Listener().OnClientRead = [this](TConnection& c) {
      Calls.push_back("read:" + std::string(c.ReceiveText()));
    };
    d.Listener().OnClientError = [this](TConnection&, TErrorEvent, int& code) {
      Calls.push_back("error");
      code = 0;
    };
    d.Listener().OnClientDisconnect = [this, &d](TConnection& c) {
      // The object stays valid until this event returns.
      Calls.push_back(std::string("disconnect:") + (c.Connected() ? "up" : "down") + ":" +
                      std::to_string(d.Listener().ActiveConnections()));
    };
  }
  TCalls Calls;
};

TEST(ConnectionContract, SendPastTheBoundFailsWithinTheCallErrorThenDisconnect) {
  struct TCase {
    const char* Name;
    std::size_t Bound;
    std::vector<std::size_t> Sends; // in one event; the last one passes the bound
  };
  const TCase cases[] = {
      {"default bound, one oversize send",
       platform::MaxUnsentBytes,
       {platform::MaxUnsentBytes + 1}},
      {"small bound, one send past it", 10, {11}},
      {"small bound, queued sends add up past it", 10, {6, 4, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDriver d;
    TListenerLog log(d);
    TConnection* accepted = d.Connect();
    ASSERT_NE(accepted, nullptr);
    accepted->SetMaxUnsent(c.Bound);
    for (std::size_t i = 0; i + 1 < c.Sends.size(); ++i)
      accepted->SendText(std::string(c.Sends[i], 'x'));
    EXPECT_TRUE(log.Calls.empty());
    accepted->SendText(std::string(c.Sends.back(), 'y'));
    EXPECT_EQ(log.Calls, (TCalls{"error", "disconnect:down:0"}));
    EXPECT_TRUE(d.Reports.empty());
  }
}

// Sends within one event stay unsent on both platforms, so the bound is met
// inside the calls.
TEST(ConnectionContract, SendPastTheNodeBoundFailsTheSheddableConnectionHoldingTheMost) {
  for (const bool shed : {true, false}) {
    TDriver d;
    TThreeUnderTheNodeBound three(d, shed, 100);
    ASSERT_TRUE(three.Connected());
    three.A->SendText(std::string(30, 'a'));
    three.B->SendText(std::string(50, 'b'));
    three.C->SendText(std::string(16, 'c'));
    three.C->SendText(std::string(20, 'c')); // passes 100 however buffers are counted
    EXPECT_TRUE(three.Calls.empty()) << "no event inside the send";
    EXPECT_EQ(three.B->Connected(), !shed) << "shed at once";
    three.B->SendText("late"); // does nothing
    d.Elapse(10ms);
    if (shed) {
      EXPECT_EQ(three.Calls, (TCalls{"b:error:budget", "b:down"}));
    } else {
      EXPECT_TRUE(three.Calls.empty()) << "only connections of a shedding listener are given up";
    }
    EXPECT_TRUE(three.A->Connected());
    EXPECT_TRUE(three.C->Connected());
    EXPECT_EQ(d.PeerReceived(*three.C, 36), std::string(36, 'c'));
    EXPECT_TRUE(d.Reports.empty());
  }
}

// The views a send is handed may point into the bytes of the connection
// whose read is in progress, which its own error handler frees: shedding
// that connection to make room raises nothing inside the send, the bytes
// are taken whole, and its events come once the read has returned.
TEST(ConnectionContract, ShedReaderOfASendToAnotherRaisesItsEventsAfterTheRead) {
  TDriver d;
  // Within one event nothing is written: A's bytes, then B's, fit; C's pass
  // the bound however buffers are counted, and fit once A is gone.
  TThreeUnderTheNodeBound three(d, true, 60000);
  ASSERT_TRUE(three.Connected());
  TConnection* a = three.A;
  TConnection* c = three.C;
  const std::string text = Numbered(7, 30000);
  auto record = std::make_unique<std::string>(text);
  const auto errorHandler = d.Listener().OnClientError;
  d.Listener().OnClientError = [&](TConnection& x, TErrorEvent kind, int& code) {
    errorHandler(x, kind, code);
    if (&x != a || !record) return;
    record->assign(record->size(), '#'); // what a read of freed bytes would see
    record.reset();
  };
  d.Listener().OnClientRead = [&](TConnection& x) {
    if (&x != a) return;
    three.Calls.push_back("read");
    a->SendText(std::string(30000, 'a'));
    three.B->SendText(std::string(10000, 'b'));
    const std::string_view whole(*record);
    const std::array<std::string_view, 2> views{whole.substr(0, 1000), whole.substr(1000)};
    c->SendTexts(views);
    three.Calls.push_back(std::string("sent:a:") + (a->Connected() ? "up" : "down"));
  };
  d.PeerSends(*a, "go");
  d.Elapse(10ms);
  EXPECT_EQ(three.Calls, (TCalls{"read", "sent:a:down", "a:error:budget", "a:down"}));
  EXPECT_TRUE(c->Connected());
  EXPECT_TRUE(three.B->Connected());
  EXPECT_TRUE(d.PeerReceived(*c, text.size()) == text) << "the bytes were not taken whole";
  EXPECT_TRUE(d.Reports.empty());
}

// Sizes either side of where a platform may stop copying shared texts and
// of where it may start a write before the event ends.
TEST(ConnectionContract, SendTextSendTextsAndSendSharedInterleavedKeepOrderAndBytes) {
  // SendText, SendTexts, or SendShared: a text held, not copied.
  enum class TKind { Text, InPieces, Held };
  using enum TKind;
  struct TSend {
    TKind Kind;
    std::size_t Length;
  };
  const TSend sends[] = {{Text, 5},         {Held, 100},    {Held, 9000},     {Text, 3},
                         {Text, 70000},     {InPieces, 40}, {Held, 20000},    {Held, 1},
                         {Held, 300000},    {Text, 64},     {Held, 1u << 20}, {Held, 8191},
                         {InPieces, 70001}, {Held, 8192},   {Text, 65536},    {Held, 65537},
                         {Text, 10},        {InPieces, 3},  {Held, 4096}};
  for (const bool insideRead : {false, true}) {
    SCOPED_TRACE(insideRead ? "sent inside a read event" : "sent outside any event");
    TDriver d;
    TConnection* a = d.Connect();
    TConnection* b = d.Connect();
    ASSERT_TRUE(a && b);
    std::string expectedA;
    std::string expectedB;
    const auto sendAll = [&] {
      for (std::size_t i = 0; i < std::size(sends); ++i) {
        const std::string text = Numbered(i, sends[i].Length);
        if (sends[i].Kind == Text) {
          a->SendText(text);
          b->SendText(text);
        } else if (sends[i].Kind == InPieces) {
          // Cut in three, one of them empty: they arrive as the one text.
          const std::string_view whole(text);
          const std::size_t cut = whole.size() / 3;
          const std::array<std::string_view, 3> pieces{whole.substr(0, cut), {}, whole.substr(cut)};
          for (TConnection* x : {a, b}) x->SendTexts(pieces);
        }
        if (sends[i].Kind != Held) {
          expectedA += text;
          expectedB += text;
          continue;
        }
        // One shared text for both, and on `a` every other one twice.
        const platform::TSharedText shared = Shared(text);
        a->SendShared(shared);
        b->SendShared(shared);
        expectedA += text;
        expectedB += text;
        if (i % 2 == 0) {
          a->SendShared(shared);
          expectedA += text;
        }
      }
    };
    if (insideRead) {
      d.Listener().OnClientRead = [&](TConnection& c) {
        if (&c == a) sendAll();
      };
      d.PeerSends(*a, "go");
    } else {
      sendAll();
    }
    const std::string gotA = d.PeerReceived(*a, expectedA.size());
    const std::string gotB = d.PeerReceived(*b, expectedB.size());
    EXPECT_EQ(gotA.size(), expectedA.size());
    EXPECT_TRUE(gotA == expectedA) << "bytes or order differ on a";
    EXPECT_EQ(gotB.size(), expectedB.size());
    EXPECT_TRUE(gotB == expectedB) << "bytes or order differ on b";
    EXPECT_TRUE(a->Connected());
    EXPECT_TRUE(b->Connected());
    EXPECT_TRUE(d.Reports.empty());
  }
}

// Every send of one event stays unsent here, so the bound is met inside the
// calls; a shared text counts at its full length however it is held.
TEST(ConnectionContract, SharedTextsCountAtTheirFullLengthTowardTheConnectionBound) {
  struct TSend {
    bool IsShared;
    std::size_t Length;
  };
  struct TCase {
    const char* Name;
    std::size_t Bound;
    std::vector<TSend> Sends; // the last one passes the bound
  };
  const TCase cases[] = {
      {"one shared text past the bound", 20000, {{true, 20001}}},
      {"the same shared text twice", 30000, {{true, 20000}, {true, 20000}}},
      {"copied and shared add up", 30000, {{false, 9000}, {true, 20000}, {false, 1001}}},
      {"small shared texts add up", 10, {{true, 6}, {true, 5}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDriver d;
    TListenerLog log(d);
    TConnection* accepted = d.Connect();
    ASSERT_NE(accepted, nullptr);
    accepted->SetMaxUnsent(c.Bound);
    // Repeats send the text of the send before: one shared text twice.
    platform::TSharedText last;
    for (std::size_t i = 0; i < c.Sends.size(); ++i) {
      const TSend& send = c.Sends[i];
      if (i + 1 == c.Sends.size()) {
        EXPECT_TRUE(log.Calls.empty()) << "failed before the last";
      }
      if (!send.IsShared) {
        accepted->SendText(std::string(send.Length, 'x'));
        continue;
      }
      if (!last || last->size() != send.Length) last = Shared(std::string(send.Length, 's'));
      accepted->SendShared(last);
    }
    EXPECT_EQ(log.Calls, (TCalls{"error", "disconnect:down:0"}));
    EXPECT_TRUE(d.Reports.empty());
  }
}

// One text held by three connections takes its memory once: the node's
// bound sheds no connection for the copies it does not make.
TEST(ConnectionContract, OneSharedTextCountsOnceTowardTheNodeBound) {
  TDriver d;
  TThreeUnderTheNodeBound three(d, true, 50000);
  ASSERT_TRUE(three.Connected());
  TConnection* a = three.A;
  TConnection* b = three.B;
  TConnection* c = three.C;
  const std::string text = Numbered(1, 20000);
  const platform::TSharedText shared = Shared(text);
  for (TConnection* x : {a, b, c}) x->SendShared(shared);
  b->SendText(std::string(25000, 'b')); // held once, all fits
  EXPECT_TRUE(three.Calls.empty()) << "three holders of one text counted as three";
  // Now past the bound: b holds the most and goes, though the shared text
  // stays with the others.
  a->SendText(std::string(8000, 'a'));
  EXPECT_FALSE(b->Connected());
  d.Elapse(10ms);
  EXPECT_EQ(three.Calls, (TCalls{"b:error:budget", "b:down"}));
  EXPECT_TRUE(a->Connected());
  EXPECT_TRUE(c->Connected());
  EXPECT_EQ(d.PeerReceived(*c, text.size()), text);
  const std::string expectedA = text + std::string(8000, 'a');
  EXPECT_TRUE(d.PeerReceived(*a, expectedA.size()) == expectedA);
  EXPECT_TRUE(d.Reports.empty());
}

TEST(ConnectionContract, CloseRaisesDisconnectWithinTheCallOnce) {
  TDriver d;
  TListenerLog log(d);
  TConnection* accepted = d.Connect();
  ASSERT_NE(accepted, nullptr);
  accepted->Close();
  EXPECT_EQ(log.Calls, (TCalls{"disconnect:down:0"}));
  accepted->Close(); // valid until the event in progress returns: here, the test
  accepted->SendText("late");
  EXPECT_EQ(log.Calls, (TCalls{"disconnect:down:0"}));
}

TEST(ConnectionContract, ClosedInsideItsOwnReadStaysValidUntilTheReadReturns) {
  TDriver d;
  TCalls calls;
  d.Listener().OnClientRead = [&](TConnection& c) {
    const std::string text(c.ReceiveText());
    c.Close();
    // Still the same object: it answers, and reads as closed.
    calls.push_back(text + ":" + (c.Connected() ? "up" : "down") + ":" + c.PeerAddress().IpText());
  };
  d.Listener().OnClientDisconnect = [&](TConnection&) { calls.push_back("disconnect"); };
  TConnection* accepted = d.Connect();
  ASSERT_NE(accepted, nullptr);
  d.PeerSends(*accepted, "bye");
  EXPECT_EQ(calls, (TCalls{"disconnect", "bye:down:127.0.0.1"}));
}

TEST(ConnectionContract, QueuedSendsArriveWholeAndInOrder) {
  TDriver d;
  TConnection* accepted = d.Connect();
  ASSERT_NE(accepted, nullptr);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string text =
        std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 100, 'a') + ";";
    accepted->SendText(text);
    expected += text;
  }
  EXPECT_EQ(d.PeerReceived(*accepted, expected.size()), expected);
  EXPECT_TRUE(accepted->Connected());
}

TEST(ConnectionContract, ReadDeliversWhatThePeerSent) {
  TDriver d;
  TListenerLog log(d);
  TConnection* accepted = d.Connect();
  ASSERT_NE(accepted, nullptr);
  d.PeerSends(*accepted, std::string("a\0b", 3));
  EXPECT_EQ(log.Calls, (TCalls{"read:" + std::string("a\0b", 3)}));
  EXPECT_EQ(accepted->ReceiveText(), "") << "empty outside a read event";
}

TEST(ListenerContract, PortChecks) {
  TDriver d;
  for (int port : {0, -1, 65536}) {
    auto other = platform::NewServerSocket();
    other->Port = port;
    EXPECT_THROW(other->Open(), std::runtime_error) << port;
    EXPECT_FALSE(other->Active());
  }
  auto twin = platform::NewServerSocket();
  twin->Port = d.Listener().Port;
  try {
    twin->Open();
    ADD_FAILURE() << "two listeners on one port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(twin->Port)), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(twin->Active());
  d.Listener().Open(); // open already: nothing happens
  EXPECT_TRUE(d.Listener().Active());
}

TEST(ListenerContract, AcceptedConnectionKnowsItsPeer) {
  TDriver d;
  std::vector<TPeerAddress> asked;
  d.Listener().OnAccept = [&](TConnection& c) {
    asked.push_back(c.PeerAddress());
    return true;
  };
  TConnection* accepted = d.Connect();
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(asked, (std::vector<TPeerAddress>{d.LastPeer()}));
  EXPECT_EQ(accepted->PeerAddress(), d.LastPeer());
  EXPECT_EQ(accepted->PeerAddress().Text(), "127.0.0.1:" + std::to_string(d.LastPeer().Port));
  EXPECT_NE(d.LastPeer().Port, 0);
}

TEST(ListenerContract, RefusedConnectionIsClosedAtOnceWithNoEvents) {
  TDriver d;
  TListenerLog log(d);
  TConnection* refused = nullptr;
  d.Listener().OnAccept = [&](TConnection& c) {
    refused = &c;
    c.SendText("never seen");
    return false;
  };
  EXPECT_EQ(d.Connect(), nullptr);
  EXPECT_NE(refused, nullptr);
  EXPECT_EQ(d.Listener().ActiveConnections(), 0u);
  EXPECT_TRUE(log.Calls.empty());
  // The next one is let in.
  d.Listener().OnAccept = [](TConnection&) { return true; };
  EXPECT_NE(d.Connect(), nullptr);
  EXPECT_EQ(d.Listener().ActiveConnections(), 1u);
  EXPECT_TRUE(log.Calls.empty());
}

TEST(ListenerContract, CloseEndsEveryConnectionWithItsDisconnect) {
  TDriver d;
  TListenerLog log(d);
  ASSERT_NE(d.Connect(), nullptr);
  ASSERT_NE(d.Connect(), nullptr);
  d.Listener().Close();
  EXPECT_FALSE(d.Listener().Active());
  EXPECT_EQ(d.Listener().ActiveConnections(), 0u);
  EXPECT_EQ(log.Calls.size(), 2u);
  for (const auto& call : log.Calls) EXPECT_EQ(call.rfind("disconnect:down", 0), 0u) << call;
}

// Connections are listed in the order they were accepted, whichever of
// them go, also inside another's disconnect event, and however many: the
// client hub's broadcast walks them in that order.
TEST(ListenerContract, ConnectionsStayInAcceptOrderAsOthersGo) {
  TDriver d;
  std::vector<TConnection*> model;
  const auto connect = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      TConnection* c = d.Connect();
      ASSERT_NE(c, nullptr);
      model.push_back(c);
    }
  };
  const auto listed = [&] {
    std::vector<TConnection*> connections;
    for (std::size_t i = 0; i < d.Listener().ActiveConnections(); ++i)
      connections.push_back(&d.Listener().Connections(i));
    return connections;
  };
  TConnection* alsoClose = nullptr;
  d.Listener().OnClientDisconnect = [&](TConnection&) {
    if (TConnection* c = std::exchange(alsoClose, nullptr)) c->Close();
  };
  const auto close = [&](std::size_t rank) {
    TConnection* closing = model.at(rank);
    if (alsoClose) std::erase(model, alsoClose);
    std::erase(model, closing);
    closing->Close();
    EXPECT_EQ(alsoClose, nullptr);
  };
  connect(9);
  ASSERT_EQ(listed(), model);
  const std::vector<std::size_t> ranks{4, 0, 6, 1}; // middle, first, last, then with another
  for (const std::size_t rank : ranks) {
    if (rank == 1) alsoClose = model.at(3);
    close(rank);
    EXPECT_EQ(listed(), model) << "after rank " << rank;
  }
  connect(2);
  EXPECT_EQ(listed(), model) << "newcomers at the end";
  while (model.size() > 1) {
    close(model.size() % 2);
    EXPECT_EQ(listed(), model) << model.size() << " left";
  }
  EXPECT_TRUE(d.Reports.empty());
}

TEST(KeepAliveContract, AppliedToAcceptedAndDialledConnections) {
  const TKeepAlive wanted{30, 5, 4, 20000};
  TDriver d;
  TConnection* accepted = d.Connect();
  ASSERT_NE(accepted, nullptr);
  const TKeepAlive before = d.KeepAliveOf(*accepted);
  EXPECT_EQ(before.UserTimeoutMilliseconds, 0u);
  accepted->SetKeepAlive(wanted);
  const TKeepAlive now = d.KeepAliveOf(*accepted);
  EXPECT_EQ(now.IdleSeconds, 30u);
  EXPECT_EQ(now.IntervalSeconds, 5u);
  EXPECT_EQ(now.Probes, 4u);
  EXPECT_EQ(now.UserTimeoutMilliseconds, 20000u);

  // Set before dialling: the connection made later has it.
  d.Dialer().SetKeepAlive(wanted);
  d.Dialer().Open();
  d.FinishAttempt();
  ASSERT_TRUE(d.Dialer().Connected());
  const TKeepAlive dialled = d.KeepAliveOf(d.Dialer());
  EXPECT_EQ(dialled.IdleSeconds, 30u);
  EXPECT_EQ(dialled.IntervalSeconds, 5u);
  EXPECT_EQ(dialled.Probes, 4u);
  EXPECT_EQ(dialled.UserTimeoutMilliseconds, 20000u);
}

TEST(DialerContract, PortAndHostChecks) {
  TDriver d;
  for (int port : {0, -1, 65536}) {
    d.Dialer().Port = port;
    EXPECT_THROW(d.Dialer().Open(), std::runtime_error) << port;
    EXPECT_FALSE(d.Dialer().Active());
  }
  d.Dialer().Port = d.Listener().Port;
  d.Dialer().Host.clear();
  EXPECT_THROW(d.Dialer().Open(), std::runtime_error);
  EXPECT_EQ(d.Dialer().DialState(), TDialState::Idle);
}

// Loopback in a form the resolver reads as a number (so no DNS query goes
// out) but that is no dotted a.b.c.d: it is dialled after a lookup.
constexpr const char* LoopbackByLookup = "127.1";

TEST(DialerContract, ANameIsLookedUpThenDialled) {
  TDriver d;
  int connects = 0;
  d.Dialer().OnConnect = [&](TConnection&) { ++connects; };
  d.Dialer().Host = LoopbackByLookup;
  d.Dialer().Open();
  EXPECT_EQ(d.Dialer().DialState(), TDialState::Resolving);
  d.FinishAttempt();
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(d.Dialer().DialState(), TDialState::Connected);
}

TEST(DialerContract, OneAttemptAtATimeThenConnected) {
  TDriver d;
  int connects = 0;
  d.Dialer().OnConnect = [&](TConnection&) { ++connects; };
  EXPECT_EQ(d.Dialer().PeerAddress(), TPeerAddress{});
  d.Dialer().Open();
  EXPECT_TRUE(d.Dialer().Active());
  EXPECT_EQ(d.Dialer().DialState(), TDialState::Connecting) << "a dotted address needs no lookup";
  d.Dialer().Open(); // pending: nothing more
  d.FinishAttempt();
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(d.Dialer().DialState(), TDialState::Connected);
  d.Dialer().Open(); // connected: nothing more
  d.Elapse(20ms);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(d.Dialer().PeerAddress(),
            (TPeerAddress{{127, 0, 0, 1}, static_cast<std::uint16_t>(d.Listener().Port)}));
  d.Dialer().Close();
  EXPECT_FALSE(d.Dialer().Active());
  EXPECT_EQ(d.Dialer().DialState(), TDialState::Idle);
}

TEST(DialerContract, BoundSurvivesReconnects) {
  TDriver d;
  TCalls calls;
  d.Dialer().OnError = [&](TConnection&, TErrorEvent, int& code) {
    calls.push_back("error");
    code = 0;
  };
  d.Dialer().OnDisconnect = [&](TConnection& c) { calls.push_back(c.Connected() ? "up" : "down"); };
  d.Dialer().SetMaxUnsent(8);
  for (int round = 0; round < 2; ++round) {
    d.Dialer().Open();
    d.FinishAttempt();
    ASSERT_TRUE(d.Dialer().Connected()) << round;
    d.Dialer().SendText("12345678");
    d.Dialer().SendText("9");
    EXPECT_EQ(calls, (TCalls{"error", "down"})) << round;
    EXPECT_FALSE(d.Dialer().Active());
    calls.clear();
  }
  EXPECT_TRUE(d.Reports.empty());
}

TEST(DialerContract, AbandonedConnectRaisesNothingAndReleasesItsHandle) {
  TDriver d;
  TCalls calls;
  d.Dialer().OnConnect = [&](TConnection&) { calls.push_back("connect"); };
  d.Dialer().OnError = [&](TConnection&, TErrorEvent, int& code) {
    calls.push_back("error");
    code = 0;
  };
  d.Dialer().OnDisconnect = [&](TConnection&) { calls.push_back("disconnect"); };
  d.DialUntilConnecting();
  ASSERT_EQ(d.Dialer().DialState(), TDialState::Connecting);
  const std::size_t during = d.HandlesHeld();
  d.Dialer().Abandon();
  EXPECT_FALSE(d.Dialer().Active());
  EXPECT_EQ(d.Dialer().DialState(), TDialState::Idle);
  d.Elapse(50ms);
  EXPECT_EQ(d.HandlesHeld(), during - 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(d.Reports.empty());
}

TEST(DialerContract, AbandonedLookupRunsOutAndDialsNothing) {
  TDriver d;
  TCalls calls;
  d.Dialer().OnConnect = [&](TConnection&) { calls.push_back("connect"); };
  d.Dialer().OnError = [&](TConnection&, TErrorEvent, int& code) {
    calls.push_back("error");
    code = 0;
  };
  d.Dialer().Host = LoopbackByLookup;
  d.Dialer().Open();
  ASSERT_EQ(d.Dialer().DialState(), TDialState::Resolving);
  d.Dialer().Abandon();
  EXPECT_TRUE(d.Dialer().Active()) << "a lookup cannot be cancelled";
  EXPECT_EQ(d.Dialer().DialState(), TDialState::Resolving);
  d.Dialer().Open(); // no second lookup
  d.FinishLookup();
  EXPECT_EQ(d.Dialer().DialState(), TDialState::Idle);
  d.Elapse(50ms);
  EXPECT_FALSE(d.Dialer().Active());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(d.Listener().ActiveConnections(), 0u);
  EXPECT_TRUE(d.Reports.empty());
}

TEST(TimerContract, CreatedDisabledFiresOnlyWhileEnabled) {
  TDriver d;
  auto timer = platform::NewTimer();
  EXPECT_FALSE(timer->Enabled());
  int ticks = 0;
  timer->OnTimer = [&] { ++ticks; };
  timer->SetInterval(5);
  d.LetFire(*timer);
  EXPECT_EQ(ticks, 0);
  timer->SetEnabled(true);
  EXPECT_TRUE(timer->Enabled());
  d.LetFire(*timer);
  EXPECT_GE(ticks, 1);
  timer->SetEnabled(false);
  const int seen = ticks;
  d.LetFire(*timer);
  EXPECT_EQ(ticks, seen);
}

TEST(ClockContract, MonotonicMillisecondsFollowElapsedTime) {
  TDriver d;
  const std::int64_t start = platform::MonotonicMilliseconds();
  d.Elapse(30ms);
  const std::int64_t later = platform::MonotonicMilliseconds();
  EXPECT_GE(later - start, 30);
  EXPECT_LT(later - start, 5000);
}

TEST(ClockContract, UnixMillisecondsReadTheUtcClock) {
  const std::int64_t before = platform::NowUnixMilliseconds();
  const std::int64_t utc = platform::ToUnixMilliseconds(platform::NowUtc());
  const std::int64_t after = platform::NowUnixMilliseconds();
  EXPECT_LE(before, utc);
  EXPECT_LE(utc, after);
  EXPECT_LT(after - before, 1000);
}

} // namespace
} // namespace contract
