// Does the command line give each command what it asked for, and refuse what
// cannot be meant, saying why?
#include "client/Options.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace client {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::vector<std::string_view> Views(const std::vector<std::string>& words) {
  return {words.begin(), words.end()};
}

TOptions Parse(const std::vector<std::string>& words) { return ParseOptions(Views(words)); }

TEST(ClientOptions, SendWithEveryOption) {
  const TOptions o = Parse({"-H", "node.lan", "-p", "7000", "-n", "alice", "send", "bob", "hi"});
  EXPECT_EQ(o.Command, TCommand::Send);
  EXPECT_EQ(o.Host, "node.lan");
  EXPECT_EQ(o.Port, 7000);
  EXPECT_EQ(o.Name, "alice");
  EXPECT_EQ(o.Recipient, "bob");
  EXPECT_EQ(o.Body, "hi");
}

TEST(ClientOptions, DefaultsAreTheLocalNodesClientPort) {
  const TOptions o = Parse({"-n", "alice", "send", "*", "hi"});
  EXPECT_EQ(o.Host, "127.0.0.1");
  EXPECT_EQ(o.Port, 6666);
  EXPECT_EQ(o.Recipient, "*");
}

TEST(ClientOptions, BodyDashOrNoneReadsStandardInput) {
  EXPECT_EQ(Parse({"-n", "a", "send", "b", "-"}).Body, std::nullopt);
  EXPECT_EQ(Parse({"-n", "a", "send", "b"}).Body, std::nullopt);
  // Only a lone dash: a body may begin with one.
  EXPECT_EQ(Parse({"-n", "a", "send", "b", "-5"}).Body, "-5");
  EXPECT_EQ(Parse({"-n", "a", "send", "b", "--"}).Body, "--");
}

TEST(ClientOptions, WatchCountAndSeconds) {
  const TOptions plain = Parse({"-n", "bob", "watch"});
  EXPECT_EQ(plain.Command, TCommand::Watch);
  EXPECT_EQ(plain.Count, std::nullopt);
  EXPECT_EQ(plain.Wait, std::nullopt);
  const TOptions both = Parse({"-n", "bob", "watch", "-w", "2.5", "-c", "3"});
  EXPECT_EQ(both.Count, 3u);
  EXPECT_EQ(both.Wait, 2500ms);
  EXPECT_EQ(Parse({"-n", "bob", "watch", "-w", "0.0001"}).Wait, 1ms);
}

TEST(ClientOptions, HelpAndVersionWinWhereverTheyStand) {
  EXPECT_EQ(Parse({"--help"}).Command, TCommand::Help);
  EXPECT_EQ(Parse({"-p", "1", "-h"}).Command, TCommand::Help);
  EXPECT_EQ(Parse({"-n", "x", "--version"}).Command, TCommand::Version);
}

struct TBadLine {
  std::vector<std::string> Words;
  const char* Why;
};

TEST(ClientOptions, BadCommandLinesSayWhy) {
  const std::vector<TBadLine> cases = {
      {{}, "no command"},
      {{"-n", "a"}, "no command"},
      {{"send", "b", "hi"}, "-n NAME is required"},
      {{"-n", "", "send", "b", "hi"}, "-n NAME is required"},
      {{"-n", "a", "send"}, "needs a RECIPIENT"},
      {{"-n", "a", "send", "", "hi"}, "RECIPIENT must not be empty"},
      {{"-n", "a", "send", "b", ""}, "empty BODY"},
      {{"-n", "a", "send", "b", "hi", "there"}, "one BODY"},
      {{"-p", "0", "-n", "a", "send", "b", "c"}, "PORT must be"},
      {{"-p", "65536", "-n", "a", "send", "b", "c"}, "PORT must be"},
      {{"-p", "66x", "-n", "a", "send", "b", "c"}, "PORT must be"},
      {{"-p"}, "-p needs a value"},
      {{"-H", "", "-n", "a", "send", "b", "c"}, "HOST must not be empty"},
      {{"-x", "-n", "a", "send", "b", "c"}, "unknown option"},
      {{"-n", "a", "mail", "b"}, "unknown option or command \"mail\""},
      {{"-n", "a", "watch", "-c", "0"}, "COUNT must be"},
      {{"-n", "a", "watch", "-c", "-1"}, "COUNT must be"},
      {{"-n", "a", "watch", "-c"}, "-c needs a value"},
      {{"-n", "a", "watch", "-w", "0"}, "SECONDS must be"},
      {{"-n", "a", "watch", "-w", "inf"}, "SECONDS must be"},
      {{"-n", "a", "watch", "-w", "1s"}, "SECONDS must be"},
      {{"-n", "a", "watch", "-q"}, "watch takes -c COUNT and -w SECONDS"},
      {{"-n", "*", "watch"}, "other than \"*\""},
  };
  for (const TBadLine& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Words));
    try {
      Parse(c.Words);
      ADD_FAILURE() << "accepted";
    } catch (const TUsageError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.Why));
    }
  }
}

} // namespace
} // namespace client
