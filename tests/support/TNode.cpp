#include "tests/support/TNode.h"

#include "tests/support/Ports.h"
#include "tests/support/System.h"
#include "tests/support/TClient.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef ZORVIK_BOUNDS_CONSOLE_PATH
#error "ZORVIK_BOUNDS_CONSOLE_PATH must name the test build of the console"
#endif
#ifndef ZORVIK_CONSOLE_PATH
#error "ZORVIK_CONSOLE_PATH must name the console program"
#endif

namespace testsupport {
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto PollInterval = 10ms;
// A launched console may first start a runtime of its own (Wine: a prefix
// copy and its wineserver), on a machine busy with other tests.
constexpr auto LaunchedReadyTimeout = 60s;

// Single-quoted for sh.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}
} // namespace

std::vector<std::string> OwnComputerWrapper(const std::string& name, const std::string& address,
                                            const fs::path& dir) {
  const fs::path hosts = dir / "hosts";
  const fs::path nsswitch = dir / "nsswitch.conf";
  WriteFile(hosts, "127.0.0.1 localhost\n" + address + " " + name + "\n");
  WriteFile(nsswitch, "hosts: files\n");
  const std::string script = "hostname " + Quoted(name) + " && mount --bind " +
                             Quoted(hosts.string()) + " /etc/hosts && mount --bind " +
                             Quoted(nsswitch.string()) +
                             " /etc/nsswitch.conf && exec \"$0\" \"$@\"";
  return {"unshare", "--uts", "--mount", "sh", "-c", script};
}

std::string ConsolePath() {
  const char* chosen = std::getenv("ZORVIK_TEST_CONSOLE");
  return chosen != nullptr && *chosen != '\0' ? chosen : ZORVIK_CONSOLE_PATH;
}

std::string BoundsConsolePath() { return ZORVIK_BOUNDS_CONSOLE_PATH; }

std::vector<std::string> ConsoleLauncher() {
  const char* launcher = std::getenv("ZORVIK_TEST_LAUNCHER");
  if (launcher == nullptr || *launcher == '\0') return {};
  return {launcher};
}

std::string SanitizerReport(const std::string& stderrText) {
  for (const char* marker : {"Sanitizer", "runtime error:"}) {
    if (stderrText.find(marker) != std::string::npos) return stderrText;
  }
  return "";
}

TNodeConfig TNodeConfig::WithFreePorts() {
  const std::vector<int> ports = FreeTcpPorts(2);
  TNodeConfig config;
  config.ClientPort = ports[0];
  config.ServerPort = ports[1];
  return config;
}

std::string TNodeConfig::IniText() const {
  std::ostringstream text;
  text << "[Connection]\n"
       << "ClientPort=" << ClientPort << "\n"
       << "ServerPort=" << ServerPort << "\n"
       << "ServerPassword=" << ServerPassword << "\n"
       << "[General]\n"
       << "ServerCount=" << Peers.size() << "\n";
  for (std::size_t i = 0; i < Peers.size(); ++i) {
    text << "[Server" << i + 1 << "]\n"
         << "IP=" << Peers[i].IP << "\n"
         << "Port=" << Peers[i].Port << "\n"
         << "Password=" << Peers[i].Password << "\n";
  }
  text << ExtraText;
  return text.str();
}

namespace {
TNodeOptions ConsoleOptions(const TNodeConfig& config) {
  TNodeOptions options;
  options.Ini = config.IniText();
  options.ReadyPort = config.ClientPort;
  return options;
}
} // namespace

TNode::TNode(const TNodeConfig& config) : TNode(ConsoleOptions(config)) { NodeConfig = config; }

TNode::TNode(TNodeOptions options) : NodeDir("zorvik-node-") {
  const fs::path program =
      options.Program.empty() ? fs::path(ConsolePath()) : fs::path(options.Program);
  ProgramCopy = Dir() / program.filename();
  fs::copy_file(program, ProgramCopy);
  fs::permissions(ProgramCopy, fs::perms::owner_all, fs::perm_options::add);
  if (options.Ini) {
    // A name with a folder in it makes the folder: "ZorvikSrv.ini/x" leaves
    // a directory where the program looks for its ini.
    fs::create_directories((Dir() / options.IniName).parent_path());
    WriteFile(Dir() / options.IniName, *options.Ini);
  }
  if (options.Wrapper.empty() && options.OwnComputer)
    options.Wrapper = OwnComputerWrapper(DefaultComputerName, DefaultComputerAddress, Dir());
  if (const std::vector<std::string> launcher = ConsoleLauncher();
      options.Program.empty() && !launcher.empty()) {
    options.Wrapper.insert(options.Wrapper.end(), launcher.begin(), launcher.end());
    options.ReadyTimeout =
        std::max<std::chrono::milliseconds>(options.ReadyTimeout, LaunchedReadyTimeout);
  }
  Launch(options);
  IsReady = options.ReadyPort == 0 ? Running() : WaitReady(options.ReadyPort, options.ReadyTimeout);
}

void TNode::Launch(const TNodeOptions& options) {
  std::vector<std::string> argv = options.Wrapper;
  argv.push_back(ProgramCopy.string());
  argv.insert(argv.end(), options.Arguments.begin(), options.Arguments.end());
  Child.emplace(TLaunch{.Argv = argv,
                        .Environment = WithEnvironment(options.Environment),
                        .WorkingDirectory =
                            options.WorkingDirectory.empty() ? Dir() : options.WorkingDirectory,
                        .Stdout = Dir() / "stdout.txt",
                        .Stderr = Dir() / "stderr.txt"});
}

bool TNode::WaitReady(int port, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (Running()) {
    try {
      TClient probe(port, 500ms);
      return true;
    } catch (const std::runtime_error&) {
      // Not listening yet.
    }
    if (TClock::now() >= deadline) return false;
    std::this_thread::sleep_for(PollInterval);
  }
  return false;
}

std::optional<TExit> TNode::Stop(std::chrono::milliseconds timeout) {
  Signal(SIGTERM);
  return WaitExit(timeout);
}

std::string TNode::Stdout() const { return ReadFile(Dir() / "stdout.txt"); }
std::string TNode::Stderr() const { return ReadFile(Dir() / "stderr.txt"); }

} // namespace testsupport
