// Do the client hub's lookups and walks keep list order when records go in
// the middle of a message, on either side of the sender, and when their
// holes are squeezed out: a broadcast in the listener's order, every lookup
// the first match, new records at the end?
#include "FakeNode.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/Common.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using platform::fake::TFakeConnection;

class RecordOrder : public testing::Test {
protected:
  RecordOrder() : Node("[General]\nLogLevel=debug\n") {
    platform::SetLogSink([this](platform::TLogLevel, const std::string& line) {
      // "client 127.0.0.1:41000 (n0) left: ..."
      const auto open = line.find(" (");
      if (line.starts_with("client ") && line.find(") left") != std::string::npos)
        Left.push_back(line.substr(open + 2, line.find(')', open) - open - 2));
    });
    Node.Start();
  }
  ~RecordOrder() override {
    platform::SetLogSink(nullptr);
    platform::SetLogLevel(platform::TLogLevel::Error);
  }

  TFakeConnection& Join(const std::string& name) {
    auto& c = Node.Listener(6666).Accept({{127, 0, 0, 1}, Port++});
    c.Inject(Frame(name));
    return c;
  }
  static relay::TConnectedClient* RecordOf(TFakeConnection& c) {
    const int index = relay::ConnectedClients->IndexOfSocket(c);
    return index < 0 ? nullptr : &relay::ConnectedClients->Items(index);
  }
  std::vector<TFakeConnection*> Listed() {
    std::vector<TFakeConnection*> listed;
    auto& listener = Node.Listener(6666);
    for (std::size_t i = 0; i < listener.ActiveConnections(); ++i)
      listed.push_back(static_cast<TFakeConnection*>(&listener.Connections(i)));
    return listed;
  }

  TFakeNode Node;
  std::vector<std::string> Left; // names of the clients logged as gone, in order
  std::uint16_t Port = 41000;
};

TEST_F(RecordOrder, BroadcastThatEndsClientsAroundTheSenderReachesTheRestInOrder) {
  std::vector<TFakeConnection*> c;
  for (std::size_t i = 0; i < 7; ++i) c.push_back(&Join("n" + std::to_string(i)));
  for (std::size_t i : {0u, 1u, 2u, 5u}) c[i]->FailNextSend();
  const int before = relay::ConnectedClients->IndexOfSocket(*c[4]);
  // A broadcast from n4 ends four of the seven, enough for the lists to
  // squeeze their holes out before it reaches n6; the frames behind it go
  // by name, and the last renames the sender.
  c[4]->Inject(ClientFrame("n4", "FORWARD", "*", "all") +
               ClientFrame("n4", "FORWARD", "n6", "to six") +
               ClientFrame("n4b", "FORWARD", "n3", "to three"));
  EXPECT_EQ(Left, (std::vector<std::string>{"n0", "n1", "n2", "n5"})) << "the listener's order";
  EXPECT_EQ(Printable(c[3]->TakeSent()),
            Printable(DeliveryFrame("all") + DeliveryFrame("to three")));
  EXPECT_EQ(Printable(c[6]->TakeSent()), Printable(DeliveryFrame("all") + DeliveryFrame("to six")));
  EXPECT_EQ(Printable(c[4]->TakeSent()), Printable(DeliveryFrame("all")));
  for (std::size_t i : {0u, 1u, 2u, 5u}) {
    EXPECT_FALSE(c[i]->Connected());
    EXPECT_EQ(RecordOf(*c[i]), nullptr);
  }
  // The scenario holds: the sender's record moved while its read was in hand.
  EXPECT_NE(relay::ConnectedClients->IndexOfSocket(*c[4]), before);
  ASSERT_EQ(relay::ConnectedClients->Count(), 3);
  for (std::size_t i : {3u, 4u, 6u}) {
    ASSERT_NE(RecordOf(*c[i]), nullptr);
    EXPECT_EQ(RecordOf(*c[i])->Socket(), c[i]);
  }
  EXPECT_EQ(RecordOf(*c[4])->Name(), "n4b");
  EXPECT_EQ(relay::ConnectedClients->IndexOfName("n4b"),
            relay::ConnectedClients->IndexOfSocket(*c[4]));
  EXPECT_EQ(relay::ConnectedClients->IndexOfName("n4"), -1);
  EXPECT_EQ(Listed(), (std::vector<TFakeConnection*>{c[3], c[4], c[6]}));

  // A newcomer goes to the end, of the listener and of the records.
  auto& late = Join("n7");
  EXPECT_EQ(Listed(), (std::vector<TFakeConnection*>{c[3], c[4], c[6], &late}));
  std::vector<const platform::TConnection*> walked;
  for (const relay::TConnectedClient& record : *relay::ConnectedClients)
    walked.push_back(record.Socket());
  EXPECT_EQ(walked, (std::vector<const platform::TConnection*>{c[3], c[4], c[6], &late}));
  late.FailNextSend();
  c[6]->Inject(ClientFrame("n6", "FORWARD", "*", "again"));
  for (std::size_t i : {3u, 4u, 6u})
    EXPECT_EQ(Printable(c[i]->TakeSent()), Printable(DeliveryFrame("again")));
  EXPECT_EQ(Left.back(), "n7");
}

struct TRemovalCase {
  const char* Name;
  std::vector<std::size_t> Order; // ranks of the eight clients, in the order they go
};

class RecordOrderByName : public RecordOrder, public testing::WithParamInterface<TRemovalCase> {};

// Eight clients, five of them bearing one name, and a ninth bearer that
// joins last: after every removal, a message to the name reaches exactly
// the earliest bearer still there.
TEST_P(RecordOrderByName, MessageToASharedNameReachesTheEarliestBearerLeft) {
  const std::vector<std::string> names{"carol", "x1",    "carol", "carol",
                                       "x4",    "carol", "x6",    "carol"};
  auto& sender = Join("s");
  std::vector<TFakeConnection*> c;
  for (const std::string& name : names) c.push_back(&Join(name));
  auto& last = Join("carol");
  std::vector<bool> gone(names.size(), false);
  int message = 0;
  for (const std::size_t rank : GetParam().Order) {
    SCOPED_TRACE("after rank " + std::to_string(rank) + " went");
    if (message % 2 == 0) {
      c[rank]->PeerClose();
    } else {
      c[rank]->PeerError();
    }
    gone[rank] = true;
    const std::string body = "m" + std::to_string(message++);
    sender.Inject(ClientFrame("s", "FORWARD", "carol", body));
    TFakeConnection* earliest = &last;
    for (std::size_t i = names.size(); i-- > 0;) {
      if (!gone[i] && names[i] == "carol") earliest = c[i];
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (gone[i]) continue;
      EXPECT_EQ(Printable(c[i]->TakeSent()),
                Printable(c[i] == earliest ? DeliveryFrame(body) : std::string()))
          << "rank " << i;
      ASSERT_NE(RecordOf(*c[i]), nullptr) << "rank " << i;
      EXPECT_EQ(RecordOf(*c[i])->Socket(), c[i]);
      EXPECT_EQ(RecordOf(*c[i])->Name(), names[i]);
    }
    EXPECT_EQ(Printable(last.TakeSent()),
              Printable(&last == earliest ? DeliveryFrame(body) : std::string()));
    EXPECT_EQ(relay::ConnectedClients->IndexOfName("carol"),
              relay::ConnectedClients->IndexOfSocket(*earliest));
    EXPECT_EQ(sender.TakeSent(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, RecordOrderByName,
                         testing::Values(TRemovalCase{"BearersFirst", {0, 2, 3, 5, 7, 1, 4, 6}},
                                         TRemovalCase{"LastFirst", {7, 6, 5, 4, 3, 2, 1, 0}},
                                         TRemovalCase{"OthersFirst", {1, 4, 6, 0, 3, 2, 7, 5}},
                                         TRemovalCase{"MiddleOut", {3, 4, 2, 5, 1, 6, 0, 7}}),
                         [](const auto& param) { return std::string(param.param.Name); });

} // namespace
