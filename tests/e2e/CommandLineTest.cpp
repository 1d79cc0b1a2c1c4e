// Does every console option do what it says, with the right exit status, and
// without ever opening a port?
#include "tests/e2e/ConsoleFixture.h"

#include "tests/support/Ports.h"

#include <gmock/gmock.h>

#include <vector>

namespace e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto ExitTimeout = 10s;

struct TRunResult {
  TExit Exit;
  std::string Stdout;
  std::string Stderr;
  std::string Dir;
};

// Runs the console with the arguments while both configured ports are held
// by the test: a console that tried to listen would fail on them, with exit
// status 1 and a line on stderr.
TRunResult RunWithHeldPorts(const std::vector<std::string>& arguments,
                            const std::string& extraIni = "") {
  THeldPort client;
  THeldPort server;
  TNodeConfig config;
  config.ClientPort = client.Port();
  config.ServerPort = server.Port();
  config.ServerPassword = "s3cret";
  config.ExtraText = extraIni;
  TNodeOptions options;
  options.Ini = config.IniText();
  options.Arguments = arguments;
  TNode node(options);
  const std::optional<TExit> exit = node.WaitExit(ExitTimeout);
  if (!exit) ADD_FAILURE() << "still running: " << node.Kill().Describe();
  return {exit.value_or(TExit{}), node.Stdout(), node.Stderr(), node.Dir().string()};
}

TEST(ConsoleCommandLine, HelpShowsUsageAndTheIniPathAndExitsZero) {
  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    const TRunResult run = RunWithHeldPorts({option});
    EXPECT_TRUE(run.Exit.Clean()) << run.Exit.Describe() << "\n" << run.Stderr;
    EXPECT_EQ(run.Stderr, "");
    EXPECT_THAT(run.Stdout, StartsWith("Usage: ZorvikConsole"));
    for (const char* named : {"--help", "--version", "--check", "--verbose", "SIGHUP", "SIGUSR1"})
      EXPECT_THAT(run.Stdout, HasSubstr(named));
    EXPECT_THAT(run.Stdout, HasSubstr("Configuration file: " + run.Dir + "/ZorvikSrv.ini\n"));
  }
}

TEST(ConsoleCommandLine, VersionIsOneLineFromTheBuild) {
  for (const char* option : {"-V", "--version"}) {
    SCOPED_TRACE(option);
    const TRunResult run = RunWithHeldPorts({option});
    EXPECT_TRUE(run.Exit.Clean()) << run.Exit.Describe() << "\n" << run.Stderr;
    EXPECT_EQ(run.Stdout, "ZorvikConsole 0.0.3\n");
    EXPECT_EQ(run.Stderr, "");
  }
}

TEST(ConsoleCommandLine, CheckOfAGoodIniExitsZeroWithoutListening) {
  for (const char* option : {"-t", "--check"}) {
    SCOPED_TRACE(option);
    const TRunResult run = RunWithHeldPorts({option});
    EXPECT_TRUE(run.Exit.Clean()) << run.Exit.Describe() << "\n" << run.Stdout << run.Stderr;
    EXPECT_THAT(run.Stdout, StartsWith("Configuration: " + run.Dir + "/ZorvikSrv.ini\n"));
    EXPECT_EQ(run.Stderr, "");
  }
}

TEST(ConsoleCommandLine, UnknownOptionOrArgumentExitsTwoWithOneLine) {
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Line;
  };
  const std::vector<TCase> cases{
      {{"--foo"}, "ZorvikConsole: unknown option '--foo' (try --help)\n"},
      {{"-x"}, "ZorvikConsole: unknown option '-x' (try --help)\n"},
      {{"-v", "--help", "--bar"}, "ZorvikConsole: unknown option '--bar' (try --help)\n"},
      {{"extra"}, "ZorvikConsole: unexpected argument 'extra' (try --help)\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    const TRunResult run = RunWithHeldPorts(c.Arguments);
    EXPECT_EQ(run.Exit.Signal, 0) << run.Exit.Describe();
    EXPECT_EQ(run.Exit.Code, 2);
    EXPECT_EQ(run.Stderr, c.Line);
    EXPECT_EQ(run.Stdout, "");
  }
}

TEST(ConsoleCommandLine, HelpWinsOverVersionAndVersionOverCheck) {
  EXPECT_THAT(RunWithHeldPorts({"-t", "-V", "-h"}).Stdout, StartsWith("Usage:"));
  EXPECT_EQ(RunWithHeldPorts({"-t", "-V"}).Stdout, "ZorvikConsole 0.0.3\n");
  EXPECT_THAT(RunWithHeldPorts({"-v", "-t"}).Stdout, StartsWith("Configuration:"));
}

} // namespace
} // namespace e2e
