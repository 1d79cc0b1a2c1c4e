// When clients together hold more unfinished input than the node's client
// input budget, does the console close the one holding the most, say so once,
// and go on delivering for the others byte for byte?
#include "tests/e2e/ConsoleFixture.h"

#include <cstddef>
#include <optional>
#include <string>

namespace e2e {
namespace {

constexpr std::size_t KiB = 1u << 10;
// Small enough for a test, with the budget set by the test build's switch.
constexpr std::size_t Budget = 2048 * KiB;

// A frame from sender to dave cut in two: all of it but its last byte, which
// leaves it unfinished, and that byte.
struct TSplitFrame {
  std::string Body;
  std::string Head;
  std::string Last;
};

TSplitFrame SplitFrame(const std::string& sender, std::size_t bodyBytes, char fill) {
  TSplitFrame split;
  split.Body = std::string(bodyBytes, fill);
  split.Head = ClientFrame(sender, "FORWARD", "dave", split.Body);
  split.Last = split.Head.substr(split.Head.size() - 1);
  split.Head.pop_back();
  return split;
}

class ClientInputBudget : public ::testing::Test {
protected:
  void SetUp() override {
    Config = TNodeConfig::WithFreePorts();
    Config.ExtraText = "LogLevel=warning\n"; // in [General], the last section
    TNodeOptions options;
    options.Program = BoundsConsolePath();
    options.Arguments = {"--test-client-max-input=" + std::to_string(Budget)};
    options.Ini = Config.IniText();
    options.ReadyPort = Config.ClientPort;
    Node = std::make_unique<TNode>(options);
    ASSERT_TRUE(Node->Ready()) << "the console did not start:\n" << Node->Stderr();
  }
  void TearDown() override {
    if (!Node) return;
    const std::optional<TExit> exit = Node->Stop();
    ASSERT_TRUE(exit.has_value()) << "the console did not stop on SIGTERM";
    EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Node->Stderr();
    EXPECT_EQ(SanitizerReport(Node->Stderr()), "");
  }
  // Sends the last byte of the frame; dave gets its body, exactly.
  void ExpectCompletes(TClient& sender, const TSplitFrame& frame, TClient& dave) {
    ASSERT_TRUE(sender.Send(frame.Last)) << sender.LastError();
    const std::optional<std::string> delivered = dave.ReceiveFrame();
    ASSERT_TRUE(delivered.has_value()) << dave.LastError();
    const std::string expected = DeliveryFrame(frame.Body);
    EXPECT_EQ(delivered->size(), expected.size());
    EXPECT_TRUE(*delivered == expected) << "the bytes differ";
  }

  TNodeConfig Config;
  std::unique_ptr<TNode> Node;
};

TEST_F(ClientInputBudget, ClosesTheClientHoldingTheMostAndTheOthersGoOn) {
  const int port = Config.ClientPort;
  TClient dave = Registered(port, "dave");
  TClient alice = Registered(port, "alice");
  TClient bob = Registered(port, "bob");
  TClient carol = Registered(port, "carol");
  // 2,100 KiB in all. However the reads fall, the node passes its budget
  // only once each holds all but 52 KiB of its frame: bob holds the most.
  const TSplitFrame fromAlice = SplitFrame("alice", 500 * KiB, 'a');
  const TSplitFrame fromBob = SplitFrame("bob", 900 * KiB, 'b');
  const TSplitFrame fromCarol = SplitFrame("carol", 700 * KiB, 'c');
  ASSERT_TRUE(alice.Send(fromAlice.Head)) << alice.LastError();
  ASSERT_TRUE(bob.Send(fromBob.Head)) << bob.LastError();
  ASSERT_TRUE(carol.Send(fromCarol.Head)) << carol.LastError();

  EXPECT_TRUE(bob.IsClosedByPeer()) << bob.LastError();
  ExpectCompletes(alice, fromAlice, dave);
  ExpectCompletes(carol, fromCarol, dave);
  ASSERT_EQ(RegisterAndWait(alice, "alice", "still here"), "");
  EXPECT_TRUE(dave.ExpectNothing(QuietPeriod)) << "nothing of bob's frame";

  const std::string log = Node->Stderr();
  const std::string line = "(bob) closed: client input past 2 MiB, the most held by this client";
  const std::size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once:\n" << log;
  EXPECT_EQ(log.find("closed", log.find('\n', at)), std::string::npos) << "nobody else:\n" << log;
}

} // namespace
} // namespace e2e
