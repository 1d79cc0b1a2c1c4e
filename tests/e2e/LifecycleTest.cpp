// Does the console start from its ini or defaults, fail clearly, and stop cleanly on a signal?
#include "tests/e2e/ConsoleFixture.h"

#include "tests/support/Ports.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>

namespace e2e {
namespace {

using ::testing::HasSubstr;

constexpr auto ExitTimeout = 10s;

class Lifecycle : public ConsoleTest {};

TEST_F(Lifecycle, SigtermEndsWithStatusZeroAndClosesEveryClient) {
  // Accepted in order: once the talker is heard, the silent one is known.
  TClient silent = Connect();
  TClient talker = Connect();
  Sync(talker, "talker");

  const std::optional<TExit> exit = Node->Stop(ExitTimeout);
  ASSERT_TRUE(exit.has_value()) << "still running after SIGTERM";
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Node->Stderr();
  EXPECT_EQ(SanitizerReport(Node->Stderr()), "");
  EXPECT_TRUE(talker.IsClosedByPeer()) << talker.LastError();
  EXPECT_TRUE(silent.IsClosedByPeer()) << silent.LastError();
  Node.reset();
}

TEST_F(Lifecycle, SigintEndsWithStatusZero) {
  Node->Signal(SIGINT);
  const std::optional<TExit> exit = Node->WaitExit(ExitTimeout);
  ASSERT_TRUE(exit.has_value()) << "still running after SIGINT";
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Node->Stderr();
  Node.reset();
}

// Starts a console whose configuration has one port held by someone else,
// and checks that it gives up at once with one line naming that port.
void ExpectFailureOnTakenPort(bool clientPortTaken) {
  THeldPort held;
  TNodeConfig config = TNodeConfig::WithFreePorts();
  (clientPortTaken ? config.ClientPort : config.ServerPort) = held.Port();
  TNodeOptions options;
  options.Ini = config.IniText();
  TNode node(options);

  const std::optional<TExit> exit = node.WaitExit(ExitTimeout);
  ASSERT_TRUE(exit.has_value()) << "still running with port " << held.Port() << " taken";
  EXPECT_EQ(exit->Signal, 0) << exit->Describe() << "\n" << node.Stderr();
  EXPECT_NE(exit->Code, 0) << node.Stderr();
  const std::string text = node.Stderr();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "not one line: " << Printable(text);
  EXPECT_THAT(text, HasSubstr(std::to_string(held.Port())));
}

TEST(ConsoleStartup, TakenClientPortFailsWithOneLineOnStderr) { ExpectFailureOnTakenPort(true); }

TEST(ConsoleStartup, TakenServerPortFailsWithOneLineOnStderr) { ExpectFailureOnTakenPort(false); }

TEST(ConsoleStartup, AnIniThatIsADirectoryFailsWithOneLineNamingIt) {
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  TNodeOptions options;
  options.Ini = config.IniText();
  options.IniName = "ZorvikSrv.ini/inside";
  TNode node(options);

  const std::optional<TExit> exit = node.WaitExit(ExitTimeout);
  ASSERT_TRUE(exit.has_value()) << "still running with a directory for its ini";
  EXPECT_EQ(exit->Signal, 0) << exit->Describe() << "\n" << node.Stderr();
  EXPECT_EQ(exit->Code, 1) << node.Stderr();
  const std::string text = node.Stderr();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "not one line: " << Printable(text);
  EXPECT_THAT(text, HasSubstr((node.Dir() / "ZorvikSrv.ini").string()));
  EXPECT_TRUE(NoListenerOn(config.ClientPort)) << "the client listener was opened";
}

TEST(ConsoleStartup, IniInTheWorkingDirectoryIsIgnored) {
  // The decoy would move the client port; the one beside the program wins.
  TTempDir workingDirectory("zorvik-cwd-");
  const TNodeConfig decoy = TNodeConfig::WithFreePorts();
  std::ofstream(workingDirectory.Path() / "ZorvikSrv.ini") << decoy.IniText();
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  TNodeOptions options;
  options.Ini = config.IniText();
  options.ReadyPort = config.ClientPort;
  options.WorkingDirectory = workingDirectory.Path();
  TNode node(options);

  ASSERT_TRUE(node.Ready()) << node.Stderr();
  EXPECT_TRUE(NoListenerOn(decoy.ClientPort));
  const std::optional<TExit> exit = node.Stop(ExitTimeout);
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << node.Stderr();
}

// Runs alone (RUN_SERIAL): it needs the fixed default ports.
TEST(ConsoleDefaultPorts, WithoutIniClientsOn6666AndServersOn6667) {
  constexpr int DefaultClientPort = 6666;
  constexpr int DefaultServerPort = 6667;
  if (!NoListenerOn(DefaultClientPort) || !NoListenerOn(DefaultServerPort))
    GTEST_SKIP() << "ports 6666 and 6667 on 127.0.0.1 are not both free";
  TNodeOptions options;
  options.ReadyPort = DefaultClientPort;
  TNode node(options);

  ASSERT_TRUE(node.Ready()) << node.Stderr();
  TClient client(DefaultClientPort);
  ASSERT_TRUE(client.Send(Frame("me") + ClientFrame("me", "FORWARD", "me", "defaults")))
      << client.LastError();
  const std::optional<std::string> frame = client.ReceiveFrame();
  ASSERT_TRUE(frame.has_value()) << client.LastError();
  EXPECT_EQ(*frame, DeliveryFrame("defaults"));
  EXPECT_NO_THROW(TClient{DefaultServerPort}) << "nothing listens on the server port";

  const std::optional<TExit> exit = node.Stop(ExitTimeout);
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << node.Stderr();
  EXPECT_EQ(SanitizerReport(node.Stderr()), "");
}

} // namespace
} // namespace e2e
