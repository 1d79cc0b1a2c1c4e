#include "tests/support/TNamedNode.h"

#include "tests/support/Process.h"
#include "tests/support/TClient.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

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
  try {
    const TCommandResult probe = RunCommand(args, StartTimeout);
    if (probe.Ok()) return "";
    why = probe.TimedOut ? "it did not finish within 10 s"
                         : "exit status " + std::to_string(probe.Exit.Code) + ": " + probe.Stderr;
  } catch (const std::runtime_error& error) {
    why = error.what();
  }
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
