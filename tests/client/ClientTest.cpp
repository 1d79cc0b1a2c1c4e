// Does zorvik-client, run for real against a real node, send exactly the
// frames it should, print exactly what is delivered, and end with the status
// and reason it should?
#include "tests/client/ClientProcess.h"
#include "tests/support/Frames.h"
#include "tests/support/Ports.h"
#include "tests/support/TClient.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <thread>

namespace clienttest {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto QuietPeriod = 200ms;

class ClientAgainstNode : public ::testing::Test {
protected:
  void SetUp() override {
    Node = std::make_unique<TNode>(TNodeConfig::WithFreePorts());
    ASSERT_TRUE(Node->Ready()) << Node->Stderr();
  }
  void TearDown() override {
    const std::optional<TExit> exit = Node->Stop();
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Node->Stderr();
  }

  std::vector<std::string> As(const std::string& name, std::vector<std::string> rest) const {
    std::vector<std::string> words = {"-H", "127.0.0.1", "-p", Port(), "-n", name};
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
  }
  std::string Port() const { return std::to_string(Node->Config().ClientPort); }

  // A test client that bears the name: a message to itself came back.
  TClient Registered(const std::string& name) const {
    TClient client(Node->Config().ClientPort);
    const std::string body = "registered " + name;
    EXPECT_TRUE(client.Send(Frame(name) + ClientFrame(name, "FORWARD", name, body)));
    EXPECT_EQ(client.ReceiveFrame(), DeliveryFrame(body));
    return client;
  }

  std::unique_ptr<TNode> Node;
};

void ExpectSuccess(const TClientRun& run) {
  EXPECT_TRUE(run.Exit.Clean()) << run.Exit.Describe() << "\n" << run.Stderr;
  EXPECT_EQ(run.Stderr, "");
  EXPECT_EQ(run.Stdout, "");
}

void ExpectFailure(const TClientRun& run, const std::string& why) {
  EXPECT_EQ(run.Exit.Signal, 0);
  EXPECT_EQ(run.Exit.Code, 1) << run.Exit.Describe();
  EXPECT_THAT(run.Stderr, StartsWith("zorvik-client: "));
  EXPECT_THAT(run.Stderr, HasSubstr(why));
}

TEST_F(ClientAgainstNode, SendDeliversExactlyTheFrameOfTheBody) {
  TClient bob = Registered("bob");
  ExpectSuccess(RunClient(As("alice", {"send", "bob", "hi"})));
  // The sender's name travels in the client frame, the node drops it.
  EXPECT_EQ(bob.ReceiveFrame(), DeliveryFrame("hi"));
  EXPECT_TRUE(bob.ExpectNothing(QuietPeriod));
}

TEST_F(ClientAgainstNode, SendReturnsOnlyOnceTheNodeHasReadEverything) {
  TClient bob = Registered("bob");
  // No waiting between: the node has handled the frame when the program
  // ends, and it writes a delivery at once when the socket takes it.
  for (int i = 0; i < 5; ++i) {
    ExpectSuccess(RunClient(As("alice", {"send", "bob", "m" + std::to_string(i)})));
    EXPECT_EQ(bob.ReceiveFrame(0ms), DeliveryFrame("m" + std::to_string(i)));
  }
}

TEST_F(ClientAgainstNode, SendDashSendsEachLineAsItIsAndSkipsEmptyLines) {
  TClient bob = Registered("bob");
  ExpectSuccess(RunClient(As("alice", {"send", "bob", "-"}),
                          "one\n\ntwo words\nnul\0byte\\n\nlast without newline"s));
  for (const std::string& body : {"one"s, "two words"s, "nul\0byte\\n"s, "last without newline"s})
    EXPECT_EQ(bob.ReceiveFrame(), DeliveryFrame(body)) << Printable(body);
  EXPECT_TRUE(bob.ExpectNothing(QuietPeriod));
}

TEST_F(ClientAgainstNode, SendWithoutBodyReadsStandardInputToo) {
  TClient bob = Registered("bob");
  ExpectSuccess(RunClient(As("alice", {"send", "bob"}), "a\nb\n"));
  EXPECT_EQ(bob.ReceiveFrame(), DeliveryFrame("a"));
  EXPECT_EQ(bob.ReceiveFrame(), DeliveryFrame("b"));
}

TEST_F(ClientAgainstNode, SendToEverybodyReachesAllAndStillEnds) {
  TClient bob = Registered("bob");
  TClient carol = Registered("carol");
  // Many lines, each coming back to the sender too, which must not stall it.
  std::string input;
  for (int i = 0; i < 200; ++i) input += "all " + std::to_string(i) + "\n";
  ExpectSuccess(RunClient(As("alice", {"send", "*", "-"}), input));
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(bob.ReceiveFrame(), DeliveryFrame("all " + std::to_string(i)));
    EXPECT_EQ(carol.ReceiveFrame(), DeliveryFrame("all " + std::to_string(i)));
  }
}

TEST_F(ClientAgainstNode, SendRefusesABodyLongerThanANodeTakesAndSendsNothing) {
  TClient bob = Registered("bob");
  const TClientRun run = RunClient(As("alice", {"send", "bob", "-"}),
                                   "first\n" + std::string((1u << 20) + 1, 'x') + "\n");
  ExpectFailure(run, "more than a node takes");
  // What came before it did go.
  EXPECT_EQ(bob.ReceiveFrame(), DeliveryFrame("first"));
  EXPECT_TRUE(bob.ExpectNothing(QuietPeriod));
}

TEST_F(ClientAgainstNode, WatchPrintsEachBodyEscapedOnItsLineAndEndsAfterCount) {
  TClientProcess watch(As("bob", {"watch", "-c", "3"}));
  ASSERT_TRUE(watch.WaitWatching()) << watch.Stderr();
  TClient alice(Node->Config().ClientPort);
  // Four in one write: the fourth must not be printed.
  ASSERT_TRUE(alice.Send(ClientFrame("alice", "FORWARD", "bob", "plain") +
                         ClientFrame("alice", "FORWARD", "bob", "two\nlines") +
                         ClientFrame("alice", "FORWARD", "bob", "nul\0and\\back"s) +
                         ClientFrame("alice", "FORWARD", "bob", "fourth")));
  const TExit exit = watch.Wait();
  EXPECT_TRUE(exit.Clean()) << exit.Describe() << "\n" << watch.Stderr();
  EXPECT_EQ(watch.Stdout(), "plain\ntwo\\nlines\nnul\\0and\\\\back\n");
  EXPECT_EQ(watch.Stderr(), "zorvik-client: watching as bob on 127.0.0.1:" + Port() + "\n");
}

TEST_F(ClientAgainstNode, WatchSeesBroadcastsAndWhatSendSends) {
  TClientProcess watch(As("bob", {"watch", "-c", "2", "-w", "10"}));
  ASSERT_TRUE(watch.WaitWatching()) << watch.Stderr();
  ExpectSuccess(RunClient(As("alice", {"send", "bob", "to bob"})));
  ExpectSuccess(RunClient(As("alice", {"send", "*", "to all"})));
  EXPECT_TRUE(watch.Wait().Clean()) << watch.Stderr();
  EXPECT_EQ(watch.Stdout(), "to bob\nto all\n");
}

TEST_F(ClientAgainstNode, WatchWhoseTimePassesFirstEndsWithOneAndSaysHowMany) {
  TClientProcess watch(As("bob", {"watch", "-c", "2", "-w", "1"}));
  ASSERT_TRUE(watch.WaitWatching()) << watch.Stderr();
  ExpectSuccess(RunClient(As("alice", {"send", "bob", "only one"})));
  const TExit exit = watch.Wait();
  EXPECT_EQ(exit.Code, 1) << exit.Describe();
  EXPECT_EQ(watch.Stdout(), "only one\n");
  EXPECT_THAT(watch.Stderr(), HasSubstr("zorvik-client: 1 of 2 messages came within 1 s"));
}

TEST_F(ClientAgainstNode, WatchWithoutCountEndsWithZeroWhenItsTimeIsUp) {
  const TClientRun run = RunClient(As("bob", {"watch", "-w", "0.3"}));
  EXPECT_TRUE(run.Exit.Clean()) << run.Exit.Describe() << "\n" << run.Stderr;
  EXPECT_EQ(run.Stdout, "");
}

TEST_F(ClientAgainstNode, WatchRefusesANameThatAnEarlierClientBears) {
  TClient first = Registered("bob");
  const TClientRun run = RunClient(As("bob", {"watch", "-c", "1", "-w", "20"}));
  ExpectFailure(run, "did not come back within 5 s");
  EXPECT_EQ(run.Stdout, "");
  // The earlier client got the probe: everything for bob goes there.
  const std::optional<std::string> probe = first.ReceiveFrame();
  ASSERT_TRUE(probe.has_value());
  EXPECT_THAT(*probe, HasSubstr("FORWARD\0zorvik-client watch probe "s));
}

TEST_F(ClientAgainstNode, WatchEndsWithOneWhenTheNodeGoesAway) {
  TClientProcess watch(As("bob", {"watch"}));
  ASSERT_TRUE(watch.WaitWatching()) << watch.Stderr();
  ASSERT_TRUE(Node->Stop().has_value());
  const TExit exit = watch.Wait();
  EXPECT_EQ(exit.Code, 1) << exit.Describe();
  EXPECT_THAT(watch.Stderr(), HasSubstr("zorvik-client: the node closed the connection"));
}

// The test plays the node: it sees the bytes, and the program must not end
// before the node closes.
TEST(ClientAgainstPlayedNode, SendWritesTheClientFrameAndWaitsForTheNodeToClose) {
  TFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(0);
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.Get(), 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  TClientProcess send({"-p", port, "-n", "alice", "send", "bob", "-"}, "hi\nyou\n");
  pollfd entry{listener.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);
  TFd connection(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  const std::string expected =
      ClientFrame("alice", "FORWARD", "bob", "hi") + ClientFrame("alice", "FORWARD", "bob", "you");
  std::string got;
  char chunk[256];
  ssize_t count = 0;
  // Until the program's end of stream.
  while (got.size() <= expected.size() &&
         (count = ::recv(connection.Get(), chunk, sizeof chunk, 0)) > 0)
    got.append(chunk, static_cast<std::size_t>(count));
  EXPECT_EQ(Printable(got), Printable(expected));
  EXPECT_EQ(count, 0) << "no end of stream";
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_TRUE(send.Running()) << "ended before the node closed";
  connection.Reset();
  const TExit exit = send.Wait();
  EXPECT_TRUE(exit.Clean()) << exit.Describe() << "\n" << send.Stderr();
}

TEST(ClientWithoutNode, NoNodeListeningIsStatusOneWithTheReason) {
  const std::string port = std::to_string(FreeTcpPort());
  for (const std::vector<std::string>& rest :
       {std::vector<std::string>{"send", "bob", "hi"}, std::vector<std::string>{"watch"}}) {
    std::vector<std::string> words = {"-H", "127.0.0.1", "-p", port, "-n", "alice"};
    words.insert(words.end(), rest.begin(), rest.end());
    ExpectFailure(RunClient(words), "cannot connect to 127.0.0.1:" + port + ": Connection refused");
  }
}

TEST(ClientWithoutNode, UsageErrorsAreStatusOneWithAHint) {
  const TClientRun run = RunClient({"-n", "alice", "send"});
  ExpectFailure(run, "send needs a RECIPIENT (see zorvik-client --help)");
  EXPECT_EQ(run.Stdout, "");
}

TEST(ClientWithoutNode, VersionAndHelpGoToStandardOutput) {
  const TClientRun version = RunClient({"--version"});
  EXPECT_TRUE(version.Exit.Clean());
  EXPECT_EQ(version.Stdout, "zorvik-client " ZORVIK_EXPECTED_VERSION "\n");
  const TClientRun help = RunClient({"--help"});
  EXPECT_TRUE(help.Exit.Clean());
  EXPECT_THAT(help.Stdout, StartsWith("Usage:\n  zorvik-client [-H HOST] [-p PORT] -n NAME send"));
  EXPECT_EQ(help.Stderr, "");
}

} // namespace
} // namespace clienttest
