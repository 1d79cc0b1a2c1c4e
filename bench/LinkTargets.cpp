#include "bench/LinkTargets.h"

#include "bench/Wire.h"
#include "tests/support/Frames.h"
#include "tests/support/Ports.h"

#include <stdexcept>

namespace bench {
namespace {

constexpr const char* NameA = "BENCHA";
constexpr const char* NameB = "BENCHB";
constexpr const char* LinkPassword = "zorvikbench";
// A dial of A's that fails is repeated only every 10 s: one redial's worth.
constexpr std::uint64_t LinkUpNs = 12 * NsPerSecond;
constexpr std::uint64_t ProbeIntervalNs = 50 * NsPerMs;
constexpr std::uint64_t MaxProbes = LinkUpNs / ProbeIntervalNs;

std::unique_ptr<testsupport::TNamedNode> StartNode(const char* name,
                                                   const testsupport::TNodeConfig& config) {
  auto node = std::make_unique<testsupport::TNamedNode>(name, config);
  if (!node->Ready())
    throw std::runtime_error(std::string("node ") + name + " did not start: " + node->Stderr());
  return node;
}

void CheckRunning(testsupport::TNamedNode& node) {
  if (!node.Node().Running())
    throw std::runtime_error("node " + node.Name() + " has exited; its errors:\n" + node.Stderr());
}

} // namespace

TLinkedServersTarget::TLinkedServersTarget() {
  const std::string problem = testsupport::NamedNodeProblem();
  if (!problem.empty()) throw std::runtime_error(problem);
  const std::vector<int> ports = testsupport::FreeTcpPorts(4);
  testsupport::TNodeConfig configB{ports[0], ports[1], LinkPassword, {}, ""};
  testsupport::TNodeConfig configA{
      ports[2], ports[3], "", {{"127.0.0.1", ports[1], LinkPassword}}, ""};
  B = StartNode(NameB, configB);
  PidB = B->Node().Pid();
  A = StartNode(NameA, configA);
  PidA = A->Node().Pid();
  PinTarget(PidA, 0);
  PinTarget(PidB, 1);
  WaitLinked();
}

TLinkedServersTarget::~TLinkedServersTarget() {
  // SIGTERM by their pids; the harness kills them outright if that is not
  // enough.
  A->Stop(std::chrono::seconds(5));
  B->Stop(std::chrono::seconds(5));
}

// A's link logs in as soon as it connects, so a message from a client on A
// to a client on B that arrives proves it up. Before that, A drops them.
void TLinkedServersTarget::WaitLinked() {
  TClients clients;
  const std::size_t to = OpenRegistered(clients, RolePort('R'), {ServerHello("probe-b")}).front();
  const std::size_t from = OpenRegistered(clients, ClientPort(), {ServerHello("probe-a")}).front();
  const TDeadline deadline(LinkUpNs, "node A's link to node B");
  // Its own echo came already.
  for (std::uint64_t probe = 1; clients.Frames(to) < 2; ++probe) {
    CheckAlive();
    if (probe > MaxProbes) throw std::runtime_error("node A's link to node B did not come up");
    deadline.Check();
    clients.Send(from, testsupport::ClientFrame("probe-a", "FORWARD", "probe-b", Body(0, probe)));
    const TDeadline wait(ProbeIntervalNs, "a probe");
    while (clients.Frames(to) < 2 && !wait.Passed()) clients.Poll(NsPerMs);
  }
}

int TLinkedServersTarget::RolePort(char role) const {
  return role == 'R' ? B->Config().ClientPort : A->Config().ClientPort;
}

std::string TLinkedServersTarget::Hello(char role, std::size_t index) const {
  return ServerHello(ClientName(role, index));
}

std::size_t TLinkedServersTarget::OpenPeer(TClients&) {
  throw std::logic_error("a two-node target has no peer link for the bench");
}

void TLinkedServersTarget::CheckAlive() {
  CheckRunning(*A);
  CheckRunning(*B);
}

TForwarderChainTarget::TForwarderChainTarget(TForwardMode first, TForwardMode second)
    : Second(second), First(first, Second.Port()) {
  PinTarget(First.Pid(), 0);
  PinTarget(Second.Pid(), 1);
}

int TForwarderChainTarget::RolePort(char role) const {
  return role == 'R' ? Second.Port() : First.Port();
}

std::string TForwarderChainTarget::Hello(char role, std::size_t index) const {
  return ForwarderHello(role, index);
}

std::size_t TForwarderChainTarget::OpenPeer(TClients&) {
  throw std::logic_error("a two-node target has no peer link for the bench");
}

void TForwarderChainTarget::CheckAlive() {
  if (!First.Running() || !Second.Running()) throw std::runtime_error("a forwarder has exited");
}

} // namespace bench
