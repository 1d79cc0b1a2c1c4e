// When the node's unsent bytes pass a budget, does it shed only a
// connection that holds bytes unsent in that budget, without ever freeing
// the bytes a send is reading? The console's test build makes the budgets
// small enough to reach with a few MiB.
#include "tests/e2e/ConsoleFixture.h"
#include "tests/support/Ports.h"
#include "tests/support/ServerFrames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

const std::string Password = "shed-42";
constexpr const char* UnreadNotice = "too many bytes unsent: the peer does not read";

std::string Bound(const char* name, std::size_t bytes) {
  return std::string("--test-") + name + "-max-unsent=" + std::to_string(bytes);
}

// A body that tells its step and place: a wrong or cut byte shows.
std::string Body(int step, std::size_t length) {
  std::string body = "step " + std::to_string(step) + ":";
  while (body.size() < length) body += std::to_string(body.size() % 9973) + ",";
  body.resize(length);
  return body;
}

// A client whose receive window stays small, so that what the node sends it
// and it does not read stays in the node rather than in the kernel.
TClient SmallWindowClient(int port) {
  TFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  const int size = 4096;
  const sockaddr_in address = Loopback(port);
  if (!socket.Valid() || setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
      connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect a small-window client to port " +
                             std::to_string(port));
  }
  return TClient(std::move(socket));
}

class Shedding : public ::testing::Test {
protected:
  void Start(std::vector<std::string> bounds) {
    Config = TNodeConfig::WithFreePorts();
    Config.ServerPassword = Password;
    TNodeOptions options;
    options.Program = BoundsConsolePath();
    options.Arguments = std::move(bounds);
    // Warnings too: the closes of connections that do not read.
    options.Arguments.emplace_back("--verbose");
    options.Ini = Config.IniText();
    options.ReadyPort = Config.ClientPort;
    Node = std::make_unique<TNode>(options);
    ASSERT_TRUE(Node->Ready()) << Node->Stderr();
  }
  void TearDown() override {
    if (!Node) return;
    ASSERT_TRUE(Node->Running()) << "the node died:\n" << Node->Stderr();
    const std::optional<TExit> exit = Node->Stop();
    ASSERT_TRUE(exit.has_value()) << "the console did not stop on SIGTERM";
    EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Node->Stderr();
    EXPECT_EQ(SanitizerReport(Node->Stderr()), "");
  }
  // A server played by the test, logged in to the node's server port.
  TClient LinkedServer(const std::string& identity, bool smallWindow) {
    TClient link = smallWindow ? SmallWindowClient(Config.ServerPort) : TClient(Config.ServerPort);
    EXPECT_TRUE(link.Send(LoginFrame(identity, Stamps.Next(), Password))) << link.LastError();
    return link;
  }
  // Every frame sent before it has been handled once this comes back.
  void Sync(TClient& client, std::string_view name) {
    ASSERT_EQ(RegisterAndWait(client, name, "sync-" + std::to_string(++SyncCount)), "");
  }
  // The next FORWARD frame the link gets carries that client frame; frames
  // of other commands (the node's own login) are passed over.
  static void ExpectForward(TClient& link, const std::string& clientFrame) {
    for (int skipped = 0; skipped < 4; ++skipped) {
      const std::optional<std::string> got = link.ReceiveFrame();
      ASSERT_TRUE(got.has_value()) << link.LastError();
      const std::optional<TServerFrame> frame = ParseServerFrame(*got);
      ASSERT_TRUE(frame.has_value()) << Printable(got->substr(0, 80));
      if (frame->Command != "FORWARD") continue;
      ASSERT_TRUE(frame->Rest == clientFrame) << Printable(frame->Rest.substr(0, 80));
      return;
    }
    FAIL() << "no FORWARD frame came";
  }
  bool Logged(const std::string& text) const {
    return Node->Stderr().find(text) != std::string::npos;
  }
  // The node handled the link's LOGIN: it says so at info.
  void WaitLoggedIn(const std::string& identity) const {
    const std::string line = " logged in as " + identity;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Logged(line) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(Logged(line)) << Node->Stderr();
  }

  TNodeConfig Config;
  std::unique_ptr<TNode> Node;
  TTimestamps Stamps;
  int SyncCount = 0;
};

// Alice never reads, so each step leaves more for her in the node; each
// step she then sends bob a frame of nearly 1 MiB, which the node reads in
// many parts and so delivers from her buffer. The first delivery that
// passes the clients' budget sheds her, the largest holder: the delivery
// still reads her buffer, and must arrive whole.
TEST_F(Shedding, ShedSenderOfANamedDeliveryLeavesTheFrameWhole) {
  constexpr std::size_t Budget = 2u << 20;
  ASSERT_NO_FATAL_FAILURE(Start({Bound("node", Budget)}));
  TClient bob = Registered(Config.ClientPort, "bob");
  TClient carol = Registered(Config.ClientPort, "carol");
  TClient alice = SmallWindowClient(Config.ClientPort);
  ASSERT_EQ(RegisterAndWait(alice, "alice", "registered alice"), "");
  const std::string toAlice = ClientFrame("carol", "FORWARD", "alice", std::string(32 * 1024, 'c'));
  constexpr int MaxSteps = 400; // about 50 MiB for alice: far past any kernel buffer
  bool shed = false;
  for (int step = 0; step < MaxSteps && !shed; ++step) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(carol.Send(toAlice)) << carol.LastError();
    ASSERT_NO_FATAL_FAILURE(Sync(carol, "carol"));
    ASSERT_FALSE(Logged(UnreadNotice)) << "shed before her delivery, at step " << step;
    const std::string body = Body(step, 1000 * 1024);
    const std::string frame = ClientFrame("alice", "FORWARD", "bob", body);
    // Its start alone first, so that it comes over two reads at least.
    ASSERT_TRUE(alice.Send(frame.substr(0, 40))) << "at step " << step << ": " << alice.LastError();
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(alice.Send(frame.substr(40)))
        << "at step " << step << ": " << alice.LastError() << "\n"
        << Node->Stderr();
    const std::optional<std::string> got = bob.ReceiveFrame();
    ASSERT_TRUE(got.has_value()) << "at step " << step << ": " << bob.LastError() << "\n"
                                 << Node->Stderr();
    ASSERT_TRUE(*got == DeliveryFrame(body)) << "the frame of step " << step << " arrived changed";
    // Her events, and the log of them, come after the delivery's event.
    ASSERT_NO_FATAL_FAILURE(Sync(bob, "bob"));
    shed = Logged(UnreadNotice);
  }
  ASSERT_TRUE(shed) << "alice was never shed: the budget was not reached";
  EXPECT_TRUE(alice.IsClosedByPeer());
  ASSERT_NO_FATAL_FAILURE(Sync(bob, "bob"));
  ASSERT_NO_FATAL_FAILURE(Sync(carol, "carol"));
}

// A server link that never reads holds many times the clients' budget;
// clients that read everything hold nothing unsent and must all stay.
TEST_F(Shedding, LinksHoldingTheExcessShedNoReadingClient) {
  ASSERT_NO_FATAL_FAILURE(Start({Bound("node", 1u << 20)}));
  TClient link = LinkedServer("10.9.9.9/FARNODE", true);
  TClient alice = Registered(Config.ClientPort, "alice");
  ASSERT_NO_FATAL_FAILURE(WaitLoggedIn("10.9.9.9/FARNODE"));
  std::vector<TClient> readers;
  for (int i = 0; i < 5; ++i)
    readers.push_back(Registered(Config.ClientPort, "r" + std::to_string(i)));
  const std::string toFar = ClientFrame("alice", "FORWARD", "far", std::string(64 * 1024, 'f'));
  constexpr int Steps = 200; // 12.5 MiB for the link: past its kernel buffers
  for (int step = 0; step < Steps; ++step) {
    ASSERT_TRUE(alice.Send(toFar)) << alice.LastError();
    const std::string body = Body(step, 32 * 1024);
    TClient& reader = readers[static_cast<std::size_t>(step) % readers.size()];
    ASSERT_TRUE(alice.Send(ClientFrame("alice", "FORWARD", "r" + std::to_string(step % 5), body)));
    const std::optional<std::string> got = reader.ReceiveFrame();
    ASSERT_TRUE(got.has_value()) << "reader " << step % 5 << " at step " << step << ": "
                                 << reader.LastError() << "\n"
                                 << Node->Stderr();
    ASSERT_TRUE(*got == DeliveryFrame(body)) << "step " << step;
  }
  for (std::size_t i = 0; i < readers.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(Sync(readers[i], "r" + std::to_string(i)));
  }
  EXPECT_FALSE(Logged(UnreadNotice)) << Node->Stderr();
}

// Past the links' budget the link holding the most unsent bytes is closed
// and reported, as one past its own bound is; the link that reads and the
// clients go on.
TEST_F(Shedding, LinksPastTheirBudgetCloseTheLinkHoldingTheMost) {
  ASSERT_NO_FATAL_FAILURE(Start({Bound("link", 4u << 20)}));
  TClient stuck = LinkedServer("10.9.9.8/STUCK", true);
  TClient reading = LinkedServer("10.9.9.7/READING", false);
  TClient alice = Registered(Config.ClientPort, "alice");
  ASSERT_NO_FATAL_FAILURE(WaitLoggedIn("10.9.9.8/STUCK"));
  ASSERT_NO_FATAL_FAILURE(WaitLoggedIn("10.9.9.7/READING"));
  const std::string body(64 * 1024, 'f');
  const std::string toFar = ClientFrame("alice", "FORWARD", "far", body);
  constexpr int Steps = 320; // 20 MiB for each link, far below 64 MiB
  const std::string closed =
      " closed: the links together held too much waiting to be sent, this one the most";
  for (int step = 0; step < Steps && !Logged(closed); ++step) {
    ASSERT_TRUE(alice.Send(toFar)) << alice.LastError();
    ASSERT_NO_FATAL_FAILURE(ExpectForward(reading, toFar));
  }
  EXPECT_TRUE(stuck.IsClosedByPeer());
  const std::string notice = "server link from 127.0.0.1:";
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(stuck.Fd(), reinterpret_cast<sockaddr*>(&local), &length);
  EXPECT_TRUE(Logged(notice + std::to_string(ntohs(local.sin_port)) + closed)) << Node->Stderr();
  EXPECT_EQ(Node->Stderr().find(notice), Node->Stderr().rfind(notice)) << "reported once";
  ASSERT_TRUE(alice.Send(toFar)) << alice.LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectForward(reading, toFar));
  ASSERT_NO_FATAL_FAILURE(Sync(alice, "alice"));
}

} // namespace
} // namespace e2e
