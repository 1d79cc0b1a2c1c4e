// Do unfinished client frames and client names count once each toward the
// node's client input budget, and does a read past it close the client
// holding the most, logged once, while the others keep working?
#include "FakeNode.h"
#include "platform/EventLog.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/Common.h"
#include "relaycore/TestHooks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace testsupport;
using platform::fake::TFakeConnection;
using platform::fake::World;

constexpr std::size_t Bound = 10'000;

// The first bytes of a client frame whose payload is `length` long: all but
// the last byte of it arrive, so it stays unfinished.
std::string Unfinished(const std::string& sender, std::size_t length) {
  std::string frame = ClientFrame(sender, "FORWARD", "nobody", std::string(length, 'u'));
  frame.pop_back();
  return frame;
}

// Sets the small bound before the node's hub is made, and the real one back.
struct TSmallBound {
  TSmallBound() { relay::SetClientMaxInput(Bound); }
  ~TSmallBound() { relay::SetClientMaxInput(relay::MaxClientInputBytes); }
};

class ClientInputBudget : public testing::Test {
protected:
  ClientInputBudget() {
    platform::SetLogSink([this](platform::TLogLevel, const std::string& m) { Lines.push_back(m); });
    platform::SetLogLevel(platform::TLogLevel::Debug);
    // Later than any line an earlier case in this process wrote, which the
    // log would hold back for a minute.
    static std::int64_t casesBefore = 0;
    World().Monotonic += ++casesBefore * 3'600'000;
    Node.Start();
  }
  ~ClientInputBudget() override {
    platform::SetLogSink(nullptr);
    platform::SetLogLevel(platform::TLogLevel::Error);
  }

  // A client from an address of its own, named by a first frame.
  TFakeConnection& Named(const std::string& name) {
    const auto host = static_cast<std::uint8_t>(++Clients);
    auto& c = Node.Listener(6666).Accept({{10, 7, 0, host}, 40000});
    c.Inject(Frame(Fields({name, "HELLO"})));
    c.TakeSent();
    return c;
  }
  static std::size_t Held() { return relay::ConnectedClients->InputBudget().Held(); }
  static bool HasRecord(TFakeConnection& c) {
    return relay::ConnectedClients->IndexOfSocket(c) >= 0;
  }
  // The lines that name the connection's address.
  std::vector<std::string> LinesAbout(const TFakeConnection& c) const {
    std::vector<std::string> about;
    for (const std::string& line : Lines) {
      if (line.find(c.Peer.Text()) != std::string::npos) about.push_back(line);
    }
    return about;
  }
  // A message from one to another arrives whole: both work.
  static void ExpectDelivers(TFakeConnection& from, const std::string& sender, TFakeConnection& to,
                             const std::string& recipient) {
    from.Inject(ClientFrame(sender, "FORWARD", recipient, "still here"));
    EXPECT_EQ(Printable(to.TakeSent()), Printable(DeliveryFrame("still here")));
  }

  TSmallBound SmallBound; // before the node: its hub takes the bound when made
  TFakeNode Node;
  std::vector<std::string> Lines;
  int Clients = 0;
};

TEST_F(ClientInputBudget, CountsUnfinishedInputUntilTheFrameCompletes) {
  auto& alice = Named("alice");
  EXPECT_EQ(Held(), 5u) << "her name";
  const std::string frame = ClientFrame("alice", "FORWARD", "nobody", std::string(3000, 'x'));
  const std::size_t first = 1000;
  alice.Inject(frame.substr(0, first));
  EXPECT_EQ(Held(), 5 + first);
  alice.Inject(frame.substr(first, 1500));
  EXPECT_EQ(Held(), 5 + first + 1500);
  alice.Inject(frame.substr(first + 1500) + "12"); // the frame ends; a next one begins
  EXPECT_EQ(Held(), 5u + 2u);
  alice.Inject("x\0"s); // an unreadable length drops the buffer
  EXPECT_EQ(Held(), 5u);
}

TEST_F(ClientInputBudget, CountsEachNameOnceAndForgetsWhatLeaves) {
  const std::string longName(2000, 'n');
  auto& first = Named(longName);
  auto& second = Named(longName);
  EXPECT_EQ(Held(), 2 * longName.size()) << "one name per record, however many share it";
  auto& carol = Named("carol");
  carol.Inject(Unfinished("carol", 500));
  const std::size_t carolHolds = 5 + Unfinished("carol", 500).size();
  EXPECT_EQ(Held(), 2 * longName.size() + carolHolds);
  first.Inject(Frame(Fields({"x", "HELLO"}))); // renamed short
  EXPECT_EQ(Held(), 1 + longName.size() + carolHolds);
  second.PeerClose();
  EXPECT_EQ(Held(), 1 + carolHolds);
  carol.PeerError();
  EXPECT_EQ(Held(), 1u);
}

// The index by name keeps one copy of each name, the first bearer's: when
// that one goes or is renamed, the next bearer is found, and the name only
// while someone bears it.
TEST_F(ClientInputBudget, NameIsFoundWhileAnyBearerIsLeft) {
  auto& carol1 = Named("carol");
  auto& carol2 = Named("carol");
  auto& carol3 = Named("carol");
  auto& dave = Named("dave");
  carol1.Inject(Frame(Fields({"renamed", "HELLO"})));
  ExpectDelivers(dave, "dave", carol2, "carol");
  carol2.PeerClose();
  ExpectDelivers(dave, "dave", carol3, "carol");
  carol3.Inject(Frame(Fields({"other", "HELLO"})));
  dave.Inject(ClientFrame("dave", "FORWARD", "carol", "nobody now"));
  for (auto* c : {&carol1, &carol3, &dave}) EXPECT_EQ(c->TakeSent(), "");
  ExpectDelivers(dave, "dave", carol1, "renamed");
}

struct TPastTheBound {
  const char* Name;
  std::vector<std::size_t> Holds; // unfinished payload bytes of each client, in turn
  std::size_t Largest;            // the client to be closed
};

void PrintTo(const TPastTheBound& c, std::ostream* out) { *out << c.Name; }

class PastTheBound : public ClientInputBudget, public testing::WithParamInterface<TPastTheBound> {};

// The last client's read takes the node past the bound.
TEST_P(PastTheBound, ClosesTheClientHoldingTheMostAndLogsItOnce) {
  const TPastTheBound& c = GetParam();
  std::vector<TFakeConnection*> clients;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < c.Holds.size(); ++i) {
    names.push_back("c" + std::to_string(i));
    clients.push_back(&Named(names.back()));
  }
  auto& canary = Named("canary");
  for (std::size_t i = 0; i < c.Holds.size(); ++i) {
    if (i + 1 == c.Holds.size()) {
      ASSERT_LE(Held(), Bound) << "only the last read passes it";
    }
    clients[i]->Inject(Unfinished(names[i], c.Holds[i]));
  }
  EXPECT_LE(Held(), Bound);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const bool closed = i == c.Largest;
    EXPECT_EQ(clients[i]->Connected(), !closed) << i;
    EXPECT_EQ(HasRecord(*clients[i]), !closed) << i;
    if (!closed) ExpectDelivers(canary, "canary", *clients[i], names[i]);
  }
  std::vector<std::string> closes;
  for (const std::string& line : LinesAbout(*clients[c.Largest])) {
    EXPECT_EQ(line.find(" left"), std::string::npos) << line;
    if (line.find("closed") != std::string::npos) closes.push_back(line);
  }
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_NE(closes[0].find("(" + names[c.Largest] +
                           ") closed: client input past 10000 bytes, the most held by this client"),
            std::string::npos)
      << closes[0];
}

INSTANTIATE_TEST_SUITE_P(
    ClientInputBudget, PastTheBound,
    testing::Values(TPastTheBound{"AnotherHoldsTheMost", {3000, 4000, 1500, 1500}, 1},
                    TPastTheBound{"TheReaderHoldsTheMost", {3000, 2000, 1000, 4000}, 3},
                    TPastTheBound{"FirstOfEqualHolders", {3000, 3000, 2000, 2000}, 0}),
    [](const testing::TestParamInfo<TPastTheBound>& test) { return test.param.Name; });

// A seeded run of clients sending their frames in pieces of random size,
// leaving and coming, checked at every step against a model: what all hold,
// and which client a read past the bound closes (the one holding the most,
// the earliest of equals).
TEST_F(ClientInputBudget, AgreesWithAModelOverARandomRun) {
  struct TModel {
    TFakeConnection* Connection;
    std::string Name;
    std::string Frame; // sent over and over, a piece at a time
    std::size_t Sent = 0;
    bool Open = true;
    std::size_t Held() const { return Open ? Name.size() + Sent : 0; }
  };
  std::mt19937 random(29);
  const auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::vector<TModel> model;
  const auto join = [&] {
    const std::string name = "m" + std::to_string(model.size());
    const std::string frame =
        ClientFrame(name, "FORWARD", "nobody", std::string(100 + below(4000), 'z'));
    model.push_back({&Named(name), name, frame});
  };
  for (int i = 0; i < 20; ++i) join();
  int closedByBudget = 0;
  for (int step = 0; step < 600; ++step) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (model[i].Open) open.push_back(i);
    }
    TModel& client = model[open[below(open.size())]];
    if (below(10) == 0) {
      client.Connection->PeerClose();
      client.Open = false;
      join();
    } else {
      const std::size_t piece = std::min(1 + below(1500), client.Frame.size() - client.Sent);
      client.Connection->Inject(std::string_view(client.Frame).substr(client.Sent, piece));
      client.Sent = (client.Sent + piece) % client.Frame.size();
    }
    const auto largest = [&] {
      TModel* found = nullptr;
      for (TModel& m : model) {
        if (m.Open && (!found || m.Held() > found->Held())) found = &m;
      }
      return found;
    };
    std::size_t total = 0;
    for (const TModel& m : model) total += m.Held();
    while (total > Bound) {
      total -= largest()->Held();
      largest()->Open = false;
      ++closedByBudget;
    }
    ASSERT_EQ(Held(), total) << "step " << step;
    for (const TModel& m : model) ASSERT_EQ(m.Connection->Connected(), m.Open) << m.Name;
    const int next = relay::ConnectedClients->IndexOfSocket(*largest()->Connection);
    ASSERT_EQ(relay::ConnectedClients->InputBudget().Largest(),
              &relay::ConnectedClients->Items(next))
        << "the next to go, at step " << step;
  }
  EXPECT_GT(closedByBudget, 10) << "the run passes the bound often";
}

// A long name is input the record holds as long as it lives.
TEST_F(ClientInputBudget, LongNameCountsAndIsClosedWhenItHoldsTheMost) {
  auto& named = Named(std::string(6000, 'n'));
  auto& other = Named("other");
  auto& reader = Named("reader");
  other.Inject(Unfinished("other", 2000));
  reader.Inject(Unfinished("reader", 2500));
  EXPECT_FALSE(named.Connected());
  EXPECT_TRUE(other.Connected());
  EXPECT_TRUE(reader.Connected());
  EXPECT_LE(Held(), Bound);
}

// A delivery in the same read as the input that passes the bound reaches
// its client before that client is closed as the largest holder.
TEST_F(ClientInputBudget, ReadThatDeliversAndPassesTheBoundDoesBoth) {
  auto& large = Named("large");
  auto& reader = Named("reader");
  large.Inject(Unfinished("large", 6000));
  reader.Inject(ClientFrame("reader", "FORWARD", "large", "first") + Unfinished("reader", 4000));
  EXPECT_EQ(Printable(large.TakeSent()), Printable(DeliveryFrame("first")));
  EXPECT_FALSE(large.Connected());
  EXPECT_TRUE(reader.Connected());
  EXPECT_EQ(Held(), 6 + Unfinished("reader", 4000).size());
}

} // namespace
