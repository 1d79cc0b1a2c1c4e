// Does the console's event log say what happens at the level asked for, and
// never a body or a password; does SIGUSR1 write a snapshot whatever the
// level; does SIGHUP take new peers and leave the node as it was when the ini
// is broken?
#include "tests/e2e/ConsoleFixture.h"

#include "tests/support/Ports.h"
#include "tests/support/TcpTable.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// How a peer's address shows in a line.
const std::string Address = R"(127\.0\.0\.1:[0-9]+)";
// What the console puts before each line of its log.
const std::string Stamp = R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z )";
constexpr auto LogTimeout = 5s;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (bounded) until stderr holds a line matching the pattern.
bool WaitForLine(TNode& node, const std::string& pattern) {
  const std::regex expression(pattern);
  for (auto waited = 0ms; waited < LogTimeout; waited += 20ms) {
    for (const std::string& line : Lines(node.Stderr()))
      if (std::regex_search(line, expression)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::unique_ptr<TNode> StartNode(const TNodeConfig& config,
                                 const std::vector<std::string>& arguments = {}) {
  TNodeOptions options;
  options.Ini = config.IniText();
  options.ReadyPort = config.ClientPort;
  options.Arguments = arguments;
  auto node = std::make_unique<TNode>(options);
  EXPECT_TRUE(node->Ready()) << node->Stderr();
  return node;
}

void ExpectCleanStop(TNode& node) {
  const std::optional<TExit> exit = node.Stop();
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << node.Stderr();
  EXPECT_EQ(SanitizerReport(node.Stderr()), "");
}

// A client that registers, sends itself a body and leaves.
void ClientVisit(int port, const std::string& body) {
  TClient client(port);
  ASSERT_TRUE(client.Send(Frame("alice") + ClientFrame("alice", "FORWARD", "alice", body)));
  const std::optional<std::string> frame = client.ReceiveFrame();
  ASSERT_TRUE(frame.has_value()) << client.LastError();
  EXPECT_EQ(*frame, DeliveryFrame(body));
}

TEST(ConsoleLog, DebugTellsOfListenersAndEveryClientButNeverABody) {
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ServerPassword = "pw";
  config.ExtraText = "LogLevel=debug\n"; // still in [General]
  auto node = StartNode(config);
  ClientVisit(config.ClientPort, "the-secret-body");
  ASSERT_TRUE(WaitForLine(*node, "client " + Address + R"( \(alice\) left)")) << node->Stderr();
  ExpectCleanStop(*node);
  const std::vector<std::string> lines = Lines(node->Stderr());
  for (const std::string& line : lines) EXPECT_THAT(line, MatchesRegex(Stamp + "(debug|info): .*"));
  EXPECT_THAT(lines, Contains(ContainsRegex(Stamp + "info: listening for clients on port " +
                                            std::to_string(config.ClientPort) + "$")));
  EXPECT_THAT(lines, Contains(ContainsRegex("info: listening for servers on port " +
                                            std::to_string(config.ServerPort) + "$")));
  EXPECT_THAT(lines, Contains(ContainsRegex("debug: client " + Address + " connected$")));
  EXPECT_THAT(lines, Contains(ContainsRegex("debug: client " + Address + " is named alice$")));
  EXPECT_THAT(node->Stderr(), Not(HasSubstr("the-secret-body")));
}

TEST(ConsoleLog, SilentByDefaultAndInfoWithVerbose) {
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ServerPassword = "pw";
  auto quiet = StartNode(config);
  ClientVisit(config.ClientPort, "hello");
  ExpectCleanStop(*quiet);
  EXPECT_EQ(quiet->Stderr(), "");

  const TNodeConfig other = TNodeConfig::WithFreePorts();
  auto verbose = StartNode(other, {"-v"});
  ClientVisit(other.ClientPort, "hello");
  ASSERT_TRUE(WaitForLine(*verbose, "info: listening for servers")) << verbose->Stderr();
  ExpectCleanStop(*verbose);
  EXPECT_THAT(verbose->Stderr(), Not(HasSubstr("debug:")));
}

TEST(ConsoleLog, RefusedLoginAndOwnIdentityAreWarningsWithoutThePassword) {
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ServerPassword = "right-password";
  config.ExtraText = "LogLevel=warning\n";
  auto node = StartNode(config);
  {
    TClient wrong(config.ServerPort);
    ASSERT_TRUE(
        wrong.Send(Frame("10.9.9.9/PEER\0"s + "2024 1 2 3 4 5  6\0"s + "LOGIN\0wrong-password"s)));
    EXPECT_TRUE(wrong.IsClosedByPeer());
  }
  ASSERT_TRUE(WaitForLine(*node, "warning: server " + Address + " refused: wrong password$"))
      << node->Stderr();
  // The identity of the node itself, from its own hosts file.
  const std::string identity = std::string(DefaultComputerAddress) + "/" + DefaultComputerName;
  TClient twin(config.ServerPort);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(twin.Send(Frame(identity + "\0"s + "2024 1 2 3 4 5  " + std::to_string(i) +
                                "\0LOGIN\0right-password"s)));
  }
  ASSERT_TRUE(WaitForLine(*node, "warning: server " + Address +
                                     " logs in with this node's identity " + identity +
                                     ": two nodes share a computer name$"))
      << node->Stderr();
  ExpectCleanStop(*node);
  const std::string text = node->Stderr();
  EXPECT_THAT(text, Not(HasSubstr("password"s + "\0"s)));
  EXPECT_THAT(text, Not(HasSubstr("right-password")));
  EXPECT_THAT(text, Not(HasSubstr("wrong-password")));
  // Once per connection, though it logged in twice.
  std::size_t count = 0;
  for (const std::string& line : Lines(text))
    count += line.find("this node's identity") != std::string::npos;
  EXPECT_EQ(count, 1u) << text;
}

TEST(ConsoleSnapshot, Sigusr1WritesEveryConnectionWhateverTheLevel) {
  THeldPort unreachable; // listens, never accepts: the link comes up at TCP level
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ServerPassword = "pw";
  config.Peers.push_back({"127.0.0.1", unreachable.Port(), "out"});
  auto node = StartNode(config);
  TClient bob(config.ClientPort);
  ASSERT_TRUE(bob.Send(Frame("bob") + ClientFrame("bob", "FORWARD", "bob", "sync")));
  ASSERT_TRUE(bob.ReceiveFrame().has_value());
  TClient server(config.ServerPort);
  ASSERT_TRUE(server.Send(Frame("10.9.9.9/PEER\0"s + "2024 1 2 3 4 5  6\0"s + "LOGIN\0pw"s)));
  for (auto waited = 0ms; waited < LogTimeout && EstablishedTo(unreachable.Port()) == 0;
       waited += 20ms)
    std::this_thread::sleep_for(20ms);
  // The login has been read by then, on a quiet loopback.
  std::this_thread::sleep_for(QuietPeriod);

  node->Signal(SIGUSR1);
  ASSERT_TRUE(WaitForLine(*node, "link in ")) << node->Stderr();
  const std::string when = R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)";
  const std::vector<std::string> lines = Lines(node->Stderr());
  EXPECT_THAT(lines, Contains(MatchesRegex(
                         Stamp + "info: snapshot: 1 clients; links out 1 of 1 up; links in 1")));
  EXPECT_THAT(
      lines, Contains(MatchesRegex(Stamp + "info: client " + Address + " name bob since " + when)));
  EXPECT_THAT(lines, Contains(MatchesRegex(Stamp + R"(info: link out \[Server1\] 127\.0\.0\.1:)" +
                                           std::to_string(unreachable.Port()) + " up since " +
                                           when + "; last error: none")));
  EXPECT_THAT(lines, Contains(MatchesRegex(Stamp + "info: link in " + Address +
                                           " origin 10.9.9.9/PEER logged in since " + when)));
  ExpectCleanStop(*node);
}

void WriteIni(TNode& node, const TNodeConfig& config) {
  std::ofstream(node.Dir() / "ZorvikSrv.ini", std::ios::trunc) << config.IniText();
}

TEST(ConsoleReload, SighupDialsANewPeerAndABrokenIniChangesNothing) {
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ServerPassword = "pw";
  auto node = StartNode(config);
  THeldPort peer;
  EXPECT_EQ(EstablishedTo(peer.Port()), 0);

  config.Peers.push_back({"127.0.0.1", peer.Port(), "out"});
  WriteIni(*node, config);
  node->Signal(SIGHUP);
  for (auto waited = 0ms; waited < LogTimeout && EstablishedTo(peer.Port()) == 0; waited += 20ms)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(EstablishedTo(peer.Port()), 1) << node->Stderr();

  TNodeConfig broken = config;
  broken.Peers.push_back({"", 7000, ""});
  broken.ClientPort = config.ClientPort + 1;
  WriteIni(*node, broken);
  node->Signal(SIGHUP);
  ASSERT_TRUE(
      WaitForLine(*node, R"(error: reload refused: ZorvikSrv\.ini:[0-9]+: \[Server2\] has no IP)"))
      << node->Stderr();
  // The link it had stays, and clients are served on the same port.
  std::this_thread::sleep_for(QuietPeriod);
  EXPECT_EQ(EstablishedTo(peer.Port()), 1);
  ClientVisit(config.ClientPort, "still-here");
  ExpectCleanStop(*node);
}

TEST(ConsoleReload, ChangedPortIsLoggedAsWaitingForTheNextStart) {
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ServerPassword = "pw";
  config.ExtraText = "LogLevel=warning\n";
  auto node = StartNode(config);
  TNodeConfig moved = config;
  moved.ClientPort = FreeTcpPort();
  WriteIni(*node, moved);
  node->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLine(
      *node, R"(warning: \[Connection\] ClientPort=)" + std::to_string(moved.ClientPort) +
                 " differs from the port in use \\(" + std::to_string(config.ClientPort) +
                 "\\): it takes effect at the next start"))
      << node->Stderr();
  ClientVisit(config.ClientPort, "same-port");
  ExpectCleanStop(*node);
}

} // namespace
} // namespace e2e
