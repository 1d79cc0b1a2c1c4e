#include "bench/Targets.h"

#include "bench/Machine.h"
#include "bench/Wire.h"
#include "tests/support/Frames.h"
#include "tests/support/ServerFrames.h"

#include <unistd.h>

#include <stdexcept>

namespace bench {

namespace {
bool PinningOn = false;
bool BenchFloating = false; // on every CPU for a two-node case
constexpr int BenchCpu = 1;
constexpr int TwoNodeBenchCpu = 2;
int BenchCpuNow = BenchCpu;

bool HasCpu(int cpu) { return sysconf(_SC_NPROCESSORS_ONLN) > cpu; }
bool HasThirdCpu() { return HasCpu(TwoNodeBenchCpu); }
} // namespace

void SetPinning(bool pin) {
  PinningOn = pin && sysconf(_SC_NPROCESSORS_ONLN) >= 2 && PinToCpu(0, BenchCpu);
}

bool Pinning() { return PinningOn; }

bool BenchOwnsCpu() { return PinningOn && !BenchFloating; }

// sched_setaffinity of 0 binds the calling thread only.
bool PinThreadToSideCpu() {
  return BenchOwnsCpu() && HasCpu(BenchCpuNow + 1) && PinToCpu(0, BenchCpuNow + 1);
}

void PinTarget(pid_t pid, int cpu) {
  if (PinningOn && !PinToCpu(pid, cpu))
    throw std::runtime_error("cannot bind the target to CPU " + std::to_string(cpu));
}

TTwoNodeCpus::TTwoNodeCpus() {
  if (!PinningOn) return;
  if (HasThirdCpu() ? !PinToCpu(0, TwoNodeBenchCpu) : !UnpinFromCpus(0))
    throw std::runtime_error("cannot move the bench off its CPU");
  BenchFloating = !HasThirdCpu();
  BenchCpuNow = TwoNodeBenchCpu;
}

TTwoNodeCpus::~TTwoNodeCpus() {
  if (!PinningOn) return;
  PinToCpu(0, BenchCpu);
  BenchFloating = false;
  BenchCpuNow = BenchCpu;
}

std::string TTwoNodeCpus::Describe() {
  if (!PinningOn) return "not bound (--no-pin, or one CPU)";
  return std::string("node A (or the first forwarder) bound to CPU 0, node B (or the second) to "
                     "CPU 1, ") +
         (HasThirdCpu() ? "bench to CPU 2" : "bench free to run on either");
}

TServerTarget::TServerTarget()
    : Node(std::make_unique<testsupport::TNode>(testsupport::TNodeConfig::WithFreePorts())) {
  if (!Node->Ready()) throw std::runtime_error("the server did not start: " + Node->Stderr());
  PinTarget(Node->Pid());
}

TServerTarget::~TServerTarget() {
  // SIGTERM by its pid; the harness kills it outright if that is not enough.
  Node->Stop(std::chrono::seconds(5));
}

std::string TServerTarget::Hello(char role, std::size_t index) const {
  return ServerHello(ClientName(role, index));
}

std::size_t TServerTarget::OpenPeer(TClients& clients) {
  // The server answers a login with nothing; the frames that follow on the
  // same link are handled after it, in order.
  const std::size_t peer = clients.Open(
      Node->Config().ServerPort, testsupport::LoginFrame(PeerOrigin, PeerLoginTimestamp, ""));
  clients.WaitFor([&] { return clients.Writable(peer); }, TDeadline(PhaseCapNs, "peer login"));
  return peer;
}

void TServerTarget::CheckAlive() {
  if (!Node->Running())
    throw std::runtime_error("the server has exited; its errors:\n" + Node->Stderr());
}

std::string TForwarderTarget::Hello(char role, std::size_t index) const {
  return ForwarderHello(role, index);
}

std::size_t TForwarderTarget::OpenPeer(TClients& clients) {
  return OpenRegistered(clients, Forwarder.Port(), {ForwarderHello('S', 0)}).front();
}

void TForwarderTarget::CheckAlive() {
  if (!Forwarder.Running()) throw std::runtime_error("the forwarder has exited");
}

std::string TTarget::Message(const std::string& sender, const std::string& recipient,
                             std::string_view body) const {
  return testsupport::ClientFrame(sender, "FORWARD", recipient, body);
}

TFrameTemplate MessageTemplate(const TTarget& target, const std::string& sender,
                               const std::string& recipient) {
  return TFrameTemplate(target.Message(sender, recipient, Body(0, 0)), target.MessageTail());
}

std::string ClientName(char role, std::size_t index) {
  return NameOf(role == 'S' ? 's' : 'r', index);
}

std::vector<std::size_t> OpenRegistered(TClients& clients, int port,
                                        const std::vector<std::string>& hellos,
                                        TProtocol protocol) {
  const TDeadline deadline(PhaseCapNs, "registering " + std::to_string(hellos.size()) + " clients");
  std::vector<std::size_t> opened;
  for (std::size_t first = 0; first < hellos.size(); first += DialGroup) {
    const std::size_t end = std::min(hellos.size(), first + DialGroup);
    for (std::size_t k = first; k < end; ++k)
      opened.push_back(clients.Open(port, hellos[k], protocol));
    clients.WaitFor(
        [&] {
          for (std::size_t k = first; k < end; ++k) {
            if (clients.Frames(opened[k]) == 0) return false;
          }
          return true;
        },
        deadline);
  }
  return opened;
}

std::vector<std::size_t> OpenRole(TClients& clients, TTarget& target, char role,
                                  std::size_t count) {
  std::vector<std::string> hellos;
  for (std::size_t i = 0; i < count; ++i) hellos.push_back(target.Hello(role, i));
  std::vector<std::size_t> opened =
      OpenRegistered(clients, target.RolePort(role), hellos, target.Protocol());
  target.Settle(clients, role);
  return opened;
}

} // namespace bench
