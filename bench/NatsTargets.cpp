#include "bench/NatsTargets.h"

#include "bench/Machine.h"
#include "bench/NatsWire.h"
#include "tests/support/Ports.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace bench {
namespace {

constexpr const char* ConfigName = "nats.conf";
// Twice the 1 MiB frame of the large broadcast, which nats-server's default
// limit would refuse with its header.
constexpr int MaxPayload = 2 << 20;
constexpr std::uint64_t LinkUpNs = 12 * NsPerSecond;
constexpr std::uint64_t ProbeIntervalNs = 50 * NsPerMs;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string ConfigText(const std::string& name, int clientPort, int clusterPort, int routePort) {
  std::string text = "server_name: " + Quoted(name) + "\n" +
                     "listen: " + Quoted("127.0.0.1:" + std::to_string(clientPort)) + "\n" +
                     "max_payload: " + std::to_string(MaxPayload) + "\n" +
                     // A receiver behind by a whole window stays connected.
                     "max_pending: 268435456\n"
                     "write_deadline: \"10s\"\n";
  if (clusterPort != 0) {
    text += "cluster {\n  name: \"zorvikbench\"\n  listen: " +
            Quoted("127.0.0.1:" + std::to_string(clusterPort)) + "\n";
    if (routePort != 0)
      text += "  routes: [" + Quoted("nats-route://127.0.0.1:" + std::to_string(routePort)) + "]\n";
    text += "}\n";
  }
  return text;
}

// Every thread of the process, so a Go program's scheduler threads too; the
// threads it starts later inherit the binding from them.
void PinAllThreads(pid_t pid, int cpu) {
  if (!Pinning()) return;
  for (int pass = 0; pass < 2; ++pass) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
      PinToCpu(tid, cpu); // a thread that just ended cannot be bound
    }
  }
}

} // namespace

std::string NatsServerPath() {
  // Debian puts it in /usr/sbin, which not every PATH has.
  const char* path = std::getenv("PATH");
  const std::string all = std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/bin";
  std::string_view dirs = all;
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = dir + "/nats-server";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TNatsProcess::TNatsProcess(const std::string& name, int clientPort, int clusterPort, int routePort,
                           int cpu)
    : Name(name), Port(clientPort) {
  const std::string program = NatsServerPath();
  if (program.empty()) throw std::runtime_error("nats-server is not installed");
  testsupport::TNodeOptions options;
  options.Program = program;
  options.Arguments = {"-c", ConfigName};
  options.Ini = ConfigText(name, clientPort, clusterPort, routePort);
  options.IniName = ConfigName;
  options.ReadyPort = clientPort;
  // One scheduler thread where it is bound to one CPU, as the relay
  // server's one loop thread is.
  if (Pinning()) options.Environment = {"GOMAXPROCS=1"};
  Node = std::make_unique<testsupport::TNode>(options);
  if (!Node->Ready()) throw std::runtime_error("nats-server did not start: " + Node->Stderr());
  PinAllThreads(Node->Pid(), cpu);
}

TNatsProcess::~TNatsProcess() { Node->Stop(std::chrono::seconds(5)); }

void TNatsProcess::CheckAlive() {
  if (!Node->Running())
    throw std::runtime_error("nats-server " + Name + " has exited; its errors:\n" + Node->Stderr());
}

TNatsTarget::TNatsTarget() : Server("bench", testsupport::FreeTcpPort(), 0, 0, 0) {}

std::string TNatsTarget::Hello(char role, std::size_t index) const {
  return NatsHello(ClientName(role, index));
}

std::size_t TNatsTarget::OpenPeer(TClients&) {
  throw std::logic_error("nats-server has no peer link for the bench");
}

std::string TNatsTarget::Message(const std::string&, const std::string& recipient,
                                 std::string_view body) const {
  return NatsMessage(recipient, body);
}

std::size_t TNatsTarget::MessageTail() const { return NatsMessageTail; }

TNatsClusterTarget::TNatsClusterTarget() {
  const std::vector<int> ports = testsupport::FreeTcpPorts(4);
  B = std::make_unique<TNatsProcess>("benchb", ports[0], ports[1], 0, 1);
  A = std::make_unique<TNatsProcess>("bencha", ports[2], ports[3], ports[1], 0);
  Probe("probe.up", true);
}

// A subscription made on one server after all others is known to the other
// only after them (one route, in order); a message from the other that
// reaches it proves them all.
void TNatsClusterTarget::Probe(const std::string& subject, bool onB) {
  TClients clients;
  const int toPort = onB ? B->ClientPort() : A->ClientPort();
  const int fromPort = onB ? A->ClientPort() : B->ClientPort();
  const std::size_t to =
      OpenRegistered(clients, toPort, {NatsHello(subject, false)}, TProtocol::Nats).front();
  const std::size_t from =
      OpenRegistered(clients, fromPort, {NatsHello(subject + ".from", false)}, TProtocol::Nats)
          .front();
  const TDeadline deadline(LinkUpNs, "the route between the nats servers");
  while (clients.Frames(to) < 2) {
    CheckAlive();
    deadline.Check();
    clients.Send(from, NatsMessage(subject, Body(0, ++Probes)));
    const TDeadline wait(ProbeIntervalNs, "a probe");
    while (clients.Frames(to) < 2 && !wait.Passed()) clients.Poll(NsPerMs);
  }
}

void TNatsClusterTarget::Settle(TClients&, char role) {
  Probe("probe." + std::to_string(Probes), role == 'R');
}

int TNatsClusterTarget::RolePort(char role) const {
  return role == 'R' ? B->ClientPort() : A->ClientPort();
}

std::string TNatsClusterTarget::Hello(char role, std::size_t index) const {
  return NatsHello(ClientName(role, index));
}

std::size_t TNatsClusterTarget::OpenPeer(TClients&) {
  throw std::logic_error("nats-server has no peer link for the bench");
}

void TNatsClusterTarget::CheckAlive() {
  A->CheckAlive();
  B->CheckAlive();
}

std::string TNatsClusterTarget::Message(const std::string&, const std::string& recipient,
                                        std::string_view body) const {
  return NatsMessage(recipient, body);
}

std::size_t TNatsClusterTarget::MessageTail() const { return NatsMessageTail; }

} // namespace bench
