#include "tests/support/TNamedNode.h"

#include "tests/support/TClient.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto StartTimeout = 10s;
constexpr std::size_t MaxNameLength = 15; // what a node keeps of its computer name

bool IsValidName(const std::string& name) {
  if (name.empty() || name.size() > MaxNameLength) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs argv with stderr to a file; its exit status, or -1 when it did not end
// in time (it is then killed) or could not start.
int RunBounded(std::vector<std::string> args, const fs::path& stderrPath, std::string& why) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  const auto deadline = TClock::now() + StartTimeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (TClock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      why = "it did not finish within 10 s";
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProbeNamespaces() {
  TTempDir dir("zorvik-probe-");
  const std::string name = "zorvik-probe";
  const std::string address = "127.0.1.254";
  std::vector<std::string> args = OwnComputerWrapper(name, address, dir.Path());
  // The wrapper execs "$0" "$@": here a shell that checks what it was given.
  args.insert(args.end(),
              {"sh", "-c",
               "test \"$(hostname)\" = " + name + " && grep -q '^" + address + " " + name +
                   "$' /etc/hosts && grep -qx 'hosts: files' /etc/nsswitch.conf"});
  std::string why;
  const int status = RunBounded(args, dir.Path() / "stderr.txt", why);
  if (status == 0) return "";
  if (why.empty())
    why = "exit status " + std::to_string(status) + ": " + ReadFile(dir.Path() / "stderr.txt");
  return "cannot run a node with its own computer name and hosts file (unshare --uts --mount, "
         "hostname, mount --bind; needs root): " +
         why;
}

} // namespace

std::string NamedNodeProblem() {
  static const std::string problem = ProbeNamespaces();
  return problem;
}

std::string NextNodeAddress() {
  static std::atomic<int> next{1};
  const int n = next++;
  return "198.51.100." + std::to_string(1 + (n - 1) % 249); // .250 is the default node's
}

TNamedNode::TNamedNode(std::string name, TNodeConfig config, std::string address)
    : NodeName(std::move(name)),
      NodeAddress(address.empty() ? NextNodeAddress() : std::move(address)),
      NodeConfig(std::move(config)), FilesDir("zorvik-named-") {
  if (!IsValidName(NodeName))
    throw std::runtime_error("a node name is 1 to 15 letters, digits or '-', not '" + NodeName +
                             "'");
  Start();
}

void TNamedNode::Start() {
  TNodeOptions options;
  options.Wrapper = OwnComputerWrapper(NodeName, NodeAddress, FilesDir.Path());
  options.Ini = NodeConfig.IniText();
  options.ReadyPort = NodeConfig.ClientPort;
  options.ReadyTimeout = StartTimeout;
  Process.reset(); // the last one's directory goes first
  Process = std::make_unique<TNode>(options);
  ServerPortReady = false;
  if (!Process->Ready()) return;
  // The server listener opens just after the client one; a probe that
  // connects and closes without sending leaves the node unchanged.
  const auto deadline = TClock::now() + StartTimeout;
  while (Process->Running() && TClock::now() < deadline) {
    try {
      TClient probe(NodeConfig.ServerPort, 500ms);
      ServerPortReady = true;
      return;
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(10ms);
    }
  }
}

void TNamedNode::Restart() {
  if (Process->Running()) throw std::runtime_error("node " + NodeName + " is still running");
  Start();
}

} // namespace testsupport
