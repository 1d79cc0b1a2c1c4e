// Does --check point at each problem of the ini by its line, show the
// settings in effect without a password, and exit 1 exactly when a start
// would fail?
#include "tests/e2e/ConsoleFixture.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <sstream>
#include <vector>

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr auto ExitTimeout = 10s;

struct TCheck {
  int Code = -1;
  std::vector<std::string> Lines;
  std::string Stdout;
  std::string Stderr;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A console run with --check beside that ini (none: no file).
TCheck RunCheck(const std::optional<std::string>& ini) {
  TNodeOptions options;
  options.Ini = ini;
  options.Arguments = {"--check"};
  TNode node(options);
  const std::optional<TExit> exit = node.WaitExit(ExitTimeout);
  if (!exit) ADD_FAILURE() << "still running: " << node.Kill().Describe();
  EXPECT_EQ(exit.value_or(TExit{}).Signal, 0);
  return {exit.value_or(TExit{}).Code, Lines(node.Stdout()), node.Stdout(), node.Stderr()};
}

struct TCase {
  const char* What;
  std::string Ini;
  int Code;
  std::vector<std::string> Expected; // lines that must all be there
};

const std::string Good = "[Connection]\nClientPort=7001\nServerPort=7002\nServerPassword=pw\n";

TEST(ConsoleCheck, EachProblemIsNamedWithItsLineAndOnlyStartFailuresExitOne) {
  const std::vector<TCase> cases{
      {"a port that is not a number",
       "[Connection]\nServerPassword=pw\nClientPort=abc\n",
       0,
       {"ZorvikSrv.ini:3: [Connection] ClientPort=abc is not a number; the default 6666 applies",
        "[Connection] ClientPort=6666"}},
      {"an unknown section and an unknown key",
       Good + "ClinetPort=1\n[Genral]\nServerCount=1\n",
       0,
       {"ZorvikSrv.ini:5: unknown key [Connection] ClinetPort; ignored",
        "ZorvikSrv.ini:6: unknown section [Genral]; ignored"}},
      {"an empty server password",
       "[Connection]\nServerPassword=\n",
       0,
       {"ZorvikSrv.ini:2: [Connection] ServerPassword is empty: any server may log in"}},
      {"no server password at all",
       "[General]\nServerCount=0\n",
       0,
       {"ZorvikSrv.ini: [Connection] ServerPassword is empty: any server may log in"}},
      {"an unknown log level",
       Good + "[General]\nLogLevel=loud\n",
       0,
       {"ZorvikSrv.ini:6: [General] LogLevel=loud is not error, warning, info or debug; the "
        "default error applies"}},
      {"a peer section that is never dialled",
       Good + "[General]\nServerCount=1\n[Server1]\nIP=10.0.0.1\n[Server2]\nIP=10.0.0.2\n",
       0,
       {"ZorvikSrv.ini:9: [Server2] is not dialled: [General] ServerCount=1"}},
      {"a client port outside the range",
       "[Connection]\nServerPassword=pw\nClientPort=70000\n",
       1,
       {"ZorvikSrv.ini:3: [Connection] ClientPort=70000 is not a TCP port (1 to 65535); the node "
        "cannot start"}},
      {"a server port of 0",
       "[Connection]\nServerPassword=pw\nServerPort=0x0\n",
       1,
       {"ZorvikSrv.ini:3: [Connection] ServerPort=0 is not a TCP port (1 to 65535); the node "
        "cannot start"}},
      {"ServerCount without its section",
       Good + "[General]\nServerCount=2\n[Server1]\nIP=10.0.0.1\n",
       1,
       {"ZorvikSrv.ini:6: [General] ServerCount=2 but there is no [Server2]: a peer without an IP; "
        "the node cannot start"}},
      {"a peer without an IP",
       Good + "[General]\nServerCount=1\n[Server1]\nPort=7000\n",
       1,
       {"ZorvikSrv.ini:7: [Server1] has no IP; the node cannot start"}},
      {"a peer port outside the range",
       Good + "[General]\nServerCount=1\n[Server1]\nIP=10.0.0.1\nPort=-5\n",
       1,
       {"ZorvikSrv.ini:9: [Server1] Port=-5 is not a TCP port (1 to 65535); the node cannot "
        "start"}},
      {"a stray line",
       Good + "ClientPort\n",
       0,
       {"ZorvikSrv.ini:5: not a [Section] or Key=Value line; ignored"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TCheck check = RunCheck(c.Ini);
    EXPECT_EQ(check.Code, c.Code) << check.Stdout;
    EXPECT_THAT(check.Lines, IsSupersetOf(c.Expected)) << check.Stdout;
    EXPECT_EQ(check.Stderr, "");
  }
}

TEST(ConsoleCheck, ShowsTheSettingsInEffectButNoPassword) {
  const std::string ini = "[Connection]\nClientPort=0x1B59\nServerPassword=inbound-secret\n"
                          "[General]\nServerCount=1\nLogLevel=Info\n"
                          "[Server1]\nIP=10.1.2.3\nPassword=outbound-secret\n";
  const TCheck check = RunCheck(ini);
  EXPECT_EQ(check.Code, 0) << check.Stdout;
  EXPECT_THAT(
      check.Lines,
      IsSupersetOf({"[Connection] ClientPort=7001", "[Connection] ServerPort=6667",
                    "[Connection] ServerPassword=(set)", "[General] LogLevel=info",
                    "[General] ServerCount=1", "[Server1] IP=10.1.2.3 Port=6667 Password=(set)"}))
      << check.Stdout;
  EXPECT_THAT(check.Stdout, Not(HasSubstr("secret")));
}

TEST(ConsoleCheck, MissingIniMeansDefaultsAndExitZero) {
  const TCheck check = RunCheck(std::nullopt);
  EXPECT_EQ(check.Code, 0) << check.Stdout;
  ASSERT_FALSE(check.Lines.empty());
  EXPECT_THAT(check.Lines[0], HasSubstr("(not there: the defaults apply)"));
  EXPECT_THAT(check.Lines,
              IsSupersetOf({"[Connection] ClientPort=6666", "[Connection] ServerPort=6667",
                            "[General] ServerCount=0"}));
}

TEST(ConsoleCheck, UnreadableIniExitsOneNamingIt) {
  TNodeOptions options;
  options.Arguments = {"--check"};
  options.Wrapper = {"sh", "-c", "mkdir ZorvikSrv.ini && exec \"$0\" \"$@\""};
  options.OwnComputer = false;
  TNode node(options);
  const std::optional<TExit> exit = node.WaitExit(ExitTimeout);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->Code, 1) << node.Stdout();
  const std::string path = (node.Dir() / "ZorvikSrv.ini").string();
  EXPECT_THAT(Lines(node.Stdout()),
              IsSupersetOf({"ZorvikSrv.ini: cannot read " + path + ": Is a directory"}));
}

} // namespace
} // namespace e2e
