// Does the event log write by level, hold a repeating failure back to one line
// a minute with a count, make outside text fit one line, and do the relay
// core's lines say what happened on the fake platform?
#include "platform/EventLog.h"
#include "FakeNode.h"
#include "relaycore/Common.h"
#include "tests/support/ServerFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using platform::TLogLevel;
using platform::fake::World;
using testsupport::ClientFrame;
using testsupport::LinkTimer;
using testsupport::LoginFrame;
using testsupport::TFakeNode;

// Captures what the log writes while it lives; the process's log is left
// without a sink afterwards, as it was.
class TCapturedLog {
public:
  TCapturedLog() {
    platform::SetLogSink([this](TLogLevel level, const std::string& message) {
      Lines.emplace_back(level, message);
    });
  }
  ~TCapturedLog() {
    platform::SetLogSink({});
    platform::SetLogLevel(TLogLevel::Error);
    platform::SetLogVerbosity(TLogLevel::Error);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& line : Lines) texts.push_back(line.second);
    return texts;
  }
  std::vector<std::pair<TLogLevel, std::string>> Lines;
};

TEST(RepeatFilter, OneLineAMinutePerKeyWithTheCountOfWhatWasHeldBack) {
  platform::TRepeatFilter filter;
  EXPECT_EQ(filter.Pass("a", "down", 0), "down");
  EXPECT_EQ(filter.Pass("a", "down", 1'000), std::nullopt);
  EXPECT_EQ(filter.Pass("a", "down", 59'999), std::nullopt);
  EXPECT_EQ(filter.Pass("b", "other", 59'999), "other");
  EXPECT_EQ(filter.Pass("a", "down again", 60'000),
            "down again (2 more like it in the last minute)");
  EXPECT_EQ(filter.Pass("a", "down", 120'000), "down");
}

TEST(RepeatFilter, ManyKeysNeitherGrowWithoutBoundNorSilenceANewOne) {
  platform::TRepeatFilter filter;
  for (std::size_t i = 0; i < 10 * platform::TRepeatFilter::MaxTexts; ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_EQ(filter.Pass(key, key, 5), key);
  }
}

TEST(EventLog, WritesUpToTheMoreVerboseOfLevelAndVerbosity) {
  TCapturedLog log;
  struct TCase {
    TLogLevel Level, Verbosity, Message;
    bool Written;
  };
  const TCase cases[] = {
      {TLogLevel::Error, TLogLevel::Error, TLogLevel::Error, true},
      {TLogLevel::Error, TLogLevel::Error, TLogLevel::Warning, false},
      {TLogLevel::Warning, TLogLevel::Error, TLogLevel::Warning, true},
      {TLogLevel::Warning, TLogLevel::Error, TLogLevel::Info, false},
      {TLogLevel::Error, TLogLevel::Info, TLogLevel::Info, true},
      {TLogLevel::Error, TLogLevel::Info, TLogLevel::Debug, false},
      {TLogLevel::Debug, TLogLevel::Info, TLogLevel::Debug, true},
  };
  for (const TCase& c : cases) {
    log.Lines.clear();
    platform::SetLogLevel(c.Level);
    platform::SetLogVerbosity(c.Verbosity);
    platform::Log(c.Message, "m");
    EXPECT_EQ(log.Lines.size(), c.Written ? 1u : 0u)
        << platform::LogLevelName(c.Level) << "/" << platform::LogLevelName(c.Verbosity) << " "
        << platform::LogLevelName(c.Message);
  }
  log.Lines.clear();
  platform::SetLogLevel(TLogLevel::Error);
  platform::SetLogVerbosity(TLogLevel::Error);
  platform::LogAlways(TLogLevel::Info, "snapshot");
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"snapshot"});
}

TEST(EventLog, LevelsAndLineFormats) {
  EXPECT_EQ(platform::ParseLogLevel("WARNING"), TLogLevel::Warning);
  EXPECT_EQ(platform::ParseLogLevel("Debug"), TLogLevel::Debug);
  EXPECT_EQ(platform::ParseLogLevel("verbose"), std::nullopt);
  EXPECT_EQ(platform::ParseLogLevel(""), std::nullopt);
  EXPECT_EQ(platform::ConsoleLogLine(TLogLevel::Warning, {2026, 12, 6, 4, 5, 9, 7}, "x"),
            "2026-12-06T04:05:09.007Z warning: x");
  EXPECT_EQ(platform::JournalLogLine(TLogLevel::Info, "a\nb\rc"), "<6>a b c");
  EXPECT_EQ(platform::JournalLogLine(TLogLevel::Error, "e"), "<3>e");
  EXPECT_EQ(platform::LogText("bo\nb\\\x7f"), "bo\\x0ab\\x5c\\x7f");
  EXPECT_EQ(platform::LogText(std::string(100, 'n'), 4), "nnnn...");
}

// What the relay core logs, on the fake platform.
class NodeLog : public testing::Test {
protected:
  NodeLog()
      : Node("[Connection]\nServerPassword=pw\n[General]\nLogLevel=debug\nServerCount=1\n"
             "[Server1]\nIP=10.0.0.1\nPort=7001\n") {
    Node.Start();
  }
  TCapturedLog Log; // before the node, which sets the level from its ini
  TFakeNode Node;
};

TEST_F(NodeLog, ALoginWithThisNodesIdentityIsAWarningOncePerConnection) {
  auto& twin = Node.Listener(6667).Accept();
  const std::string identity = relay::NodeIdentity;
  twin.Inject(LoginFrame(identity, "20261215 9 3 7 45", "pw"));
  twin.Inject(LoginFrame(identity, "20261215 9 3 7 46", "pw"));
  int warnings = 0;
  for (const auto& [level, text] : Log.Lines) {
    if (text.find("this node's identity") == std::string::npos) continue;
    ++warnings;
    EXPECT_EQ(level, TLogLevel::Warning);
    EXPECT_EQ(text, "server 127.0.0.1:40000 logs in with this node's identity " + identity +
                        ": two nodes share a computer name");
  }
  EXPECT_EQ(warnings, 1);
}

TEST_F(NodeLog, ABlockedAddressIsRefusedAtAcceptWithAWarning) {
  const platform::TPeerAddress guesser{{10, 0, 9, 1}, 41000};
  for (int i = 0; i < 10; ++i) {
    Node.Listener(6667).Accept(guesser).Inject(
        LoginFrame("10.0.9.1/PEER", "20261215 9 3 7 4" + std::to_string(i), "wrong"));
  }
  auto& refused = Node.Listener(6667).Accept(guesser);
  EXPECT_FALSE(refused.Connected());
  int blocked = 0;
  for (const auto& [level, text] : Log.Lines) {
    if (text != "server 10.0.9.1:41000 refused: blocked address") continue;
    ++blocked;
    EXPECT_EQ(level, TLogLevel::Warning);
  }
  EXPECT_EQ(blocked, 1);
}

TEST_F(NodeLog, ARefusedPeerIsOneLineAMinuteWithTheNextTry) {
  auto& dialer = *World().Dialers.at(0);
  auto downLines = [this] {
    std::vector<std::string> lines;
    for (const auto& [level, text] : Log.Lines)
      if (text.find(" down: ") != std::string::npos) lines.push_back(text);
    return lines;
  };
  dialer.RefuseConnect(111);
  ASSERT_EQ(downLines().size(), 1u);
  EXPECT_EQ(downLines()[0],
            "link [Server1] 10.0.0.1:7001 down: Connection refused; next try in 10 s");
  for (int tick = 1; tick <= 6; ++tick) {
    World().Monotonic += 10'000;
    LinkTimer(0).Fire();
    dialer.RefuseConnect(111);
  }
  ASSERT_EQ(downLines().size(), 2u);
  EXPECT_EQ(downLines()[1], "link [Server1] 10.0.0.1:7001 down: Connection refused; next try "
                            "in 10 s (5 more like it in the last minute)");
}

TEST_F(NodeLog, ALinkUpAndAClientNamedAreLoggedWithoutABody) {
  World().Dialers.at(0)->CompleteConnect();
  auto& client = Node.NamedClient("alice");
  client.Inject(ClientFrame("alice", "FORWARD", "alice", "private-body"));
  client.PeerClose();
  const std::vector<std::string> texts = Log.Texts();
  for (const char* expected :
       {"listening for clients on port 6666", "listening for servers on port 6667",
        "link [Server1] 10.0.0.1:7001 up: connected and LOGIN sent",
        "client 127.0.0.1:40000 connected", "client 127.0.0.1:40000 is named alice",
        "client 127.0.0.1:40000 (alice) left"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
  }
  for (const std::string& text : texts) EXPECT_EQ(text.find("private-body"), std::string::npos);
}

} // namespace
