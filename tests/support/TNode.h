// Runs a real program as a test node: the program is copied into a fresh
// temporary directory, with a configuration file written beside it (the
// console program reads ZorvikSrv.ini from its own directory), then started
// with its standard output and error captured to files there.
//
//   TNode node(TNodeConfig::WithFreePorts());      // the console, ready to use
//   ASSERT_TRUE(node.Ready()) << node.Stderr();
//   TClient client(node.Config().ClientPort);
//   ...
//   std::optional<TExit> exit = node.Stop();        // SIGTERM, then wait
//
// Other programs or wrappers: TNodeOptions. The process is signalled by the
// pid that was started; a wrapper must therefore exec the program (e.g.
// {"unshare", "--uts", "sh", "-c", "hostname n1; exec \"$0\" \"$@\""}: the
// program's path follows the wrapper as $0, its arguments as $@). The node
// never outlives the test: it gets SIGKILL when the thread that started it
// ends, so start nodes from a thread that outlives them.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// The console program under test: $ZORVIK_TEST_CONSOLE when set (say, the
// Windows build), else the one this build made.
std::string ConsolePath();
// The console built with bounds that its --test-...=BYTES switches set
// (tests/support/BoundsConsole.cpp); Linux builds only.
std::string BoundsConsolePath();

// $ZORVIK_TEST_LAUNCHER when set: a program that runs the console, given the
// console's path and arguments (say, tests/windows/wine-launch.sh). The node
// signals the launcher, which passes a stop on as the console understands it.
std::vector<std::string> ConsoleLauncher();

inline constexpr const char* DefaultComputerName = "zorvik-node";
// Test nodes' names map to addresses of 198.51.100.0/24, a range kept for
// documentation that no network routes: never dialled, they only make the
// identities, which a node takes from loopback only when nothing else is there.
inline constexpr const char* DefaultComputerAddress = "198.51.100.250";

// Writes a hosts file mapping `name` to `address` and an nsswitch.conf of
// "hosts: files" into dir, and returns the argv prefix that runs what follows
// it ($0 and $@) as computer `name` in UTS and mount namespaces of its own,
// with those files bound over the machine's (unshare; needs root).
std::vector<std::string> OwnComputerWrapper(const std::string& name, const std::string& address,
                                            const std::filesystem::path& dir);

struct TPeer {
  std::string IP = "127.0.0.1";
  int Port = 0;
  std::string Password;
};

// What a ZorvikSrv.ini says.
struct TNodeConfig {
  int ClientPort = 0;
  int ServerPort = 0;
  std::string ServerPassword;
  std::vector<TPeer> Peers; // written as [Server1], [Server2], ...
  std::string ExtraText;    // appended as it is

  // Client and server port freshly picked free.
  static TNodeConfig WithFreePorts();
  std::string IniText() const;
};

struct TNodeOptions {
  std::string Program;              // empty: ConsolePath()
  std::vector<std::string> Wrapper; // argv put before the program's path
  // Without a wrapper, the program runs as computer DefaultComputerName with
  // a hosts file of its own (OwnComputerWrapper), so that resolving its name
  // never asks a DNS server. False: run it as it is.
  bool OwnComputer = true;
  std::vector<std::string> Arguments;
  std::vector<std::string> Environment; // NAME=VALUE, added to ours
  std::optional<std::string> Ini;       // none: no configuration file
  std::string IniName = "ZorvikSrv.ini";
  // Empty: the node's directory.
  std::filesystem::path WorkingDirectory;
  // Ready once 127.0.0.1:ReadyPort accepts a connection; 0: ready at once.
  int ReadyPort = 0;
  std::chrono::milliseconds ReadyTimeout = 10s;
};

// Why a program's stderr shows it is not clean (the whole text, when it holds
// a sanitizer's report or a runtime error), or empty when it is.
std::string SanitizerReport(const std::string& stderrText);

class TNode {
public:
  // The console with that configuration, waited for on its client port.
  explicit TNode(const TNodeConfig& config);
  // Throws std::runtime_error when the program cannot be copied or started;
  // a program that starts and then fails is no error here (see Ready, WaitExit).
  explicit TNode(TNodeOptions options);
  // Kills the process if it is still running, and removes the directory.
  ~TNode() = default;
  TNode(const TNode&) = delete;
  TNode& operator=(const TNode&) = delete;

  // Whether the program was running and its ready port accepting.
  bool Ready() const { return IsReady; }
  pid_t Pid() const { return Child->Pid(); }
  // What the first constructor was given; all zero for the second.
  const TNodeConfig& Config() const { return NodeConfig; }
  const std::filesystem::path& Dir() const { return NodeDir.Path(); }
  const std::filesystem::path& Program() const { return ProgramCopy; }

  bool Running() { return Child->Running(); }
  // The exit once it came, or none at the timeout.
  std::optional<TExit> WaitExit(std::chrono::milliseconds timeout) {
    return Child->WaitExit(timeout);
  }
  void Signal(int signal) { Child->Signal(signal); }
  // SIGTERM, then WaitExit; none when it is still running at the timeout.
  std::optional<TExit> Stop(std::chrono::milliseconds timeout = 10s);
  // SIGKILL and wait.
  TExit Kill() { return Child->Kill(); }

  std::string Stdout() const;
  std::string Stderr() const;

private:
  void Launch(const TNodeOptions& options);
  bool WaitReady(int port, std::chrono::milliseconds timeout);

  TTempDir NodeDir; // first: it goes after the process is gone
  TNodeConfig NodeConfig;
  std::filesystem::path ProgramCopy;
  std::optional<TChild> Child; // from the end of the constructor on
  bool IsReady = false;
};

} // namespace testsupport
