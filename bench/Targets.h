// What carries the load in a case: the relay server (ZorvikConsole, started
// by the test harness on fresh ports) or the bench's own forwarder. Both
// are dialled the same way; only the hello bytes differ.
#pragma once

#include "bench/Clients.h"
#include "bench/Clock.h"
#include "bench/Forwarder.h"
#include "bench/Wire.h"
#include "tests/support/TNode.h"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Connections dialled at once, each group handled before the next. The
// server listens with the system's full backlog, so a group this size is
// never dropped (the idle case counts listen-queue overflows to show it).
inline constexpr std::size_t DialGroup = 64;
// A hard cap on any one wait or load phase.
inline constexpr std::uint64_t PhaseCapNs = 10 * NsPerSecond;

// The origin and timestamps of the bench when it acts as a peer server.
inline constexpr const char* PeerOrigin = "127.0.0.1/zorvikbench";
inline constexpr const char* PeerLoginTimestamp = "20261215 9 3 7 45";

// With two CPUs or more the target runs on CPU 0 and the bench on CPU 1,
// so neither waits for the other's CPU nor migrates mid-run.
void SetPinning(bool pin);
bool Pinning();
// Puts the target (or a two-node target's process) on that CPU, when pinning.
void PinTarget(pid_t pid, int cpu = 0);
// Whether the bench has a CPU to itself, so it may spin while it paces.
bool BenchOwnsCpu();
// Binds the calling thread to a CPU of its own, the one after the bench's
// (apart from the targets'), when the bench has its own and there is one.
bool PinThreadToSideCpu();

// For two-node cases, while it lives: the nodes go to CPUs 0 and 1 (see
// PinTarget); the bench moves to CPU 2 when there is one, else it may run
// on either CPU, taking its turns with the nodes.
class TTwoNodeCpus {
public:
  TTwoNodeCpus();
  ~TTwoNodeCpus();
  TTwoNodeCpus(const TTwoNodeCpus&) = delete;
  TTwoNodeCpus& operator=(const TTwoNodeCpus&) = delete;
  // What the heading of a two-node case says about the CPUs.
  static std::string Describe();
};

class TTarget {
public:
  virtual ~TTarget() = default;
  virtual std::string Name() const = 0;
  virtual pid_t Pid() const = 0;
  // The second process of a two-node target; -1: none.
  virtual pid_t SecondPid() const { return -1; }
  virtual int ClientPort() const = 0;
  // Where clients of that role dial: one port, but for two-node targets.
  virtual int RolePort(char /*role*/) const { return ClientPort(); }
  // What client `index` of that role ('S' sends, 'R' receives) sends
  // first; exactly one frame comes back for it.
  virtual std::string Hello(char role, std::size_t index) const = 0;
  // Dials the link that a peer server would send on.
  virtual std::size_t OpenPeer(TClients& clients) = 0;
  // What the clients speak, and what a message from sender to recipient
  // ("*": everybody) with that body looks like, and how many bytes follow
  // the body in it.
  virtual TProtocol Protocol() const { return TProtocol::Frames; }
  virtual std::string Message(const std::string& sender, const std::string& recipient,
                              std::string_view body) const;
  virtual std::size_t MessageTail() const { return 0; }
  // Called once the clients of a role are registered: a target whose
  // interest in a name spreads after the registration waits for it here.
  virtual void Settle(TClients& /*clients*/, char /*role*/) {}
  // Throws when the process has gone.
  virtual void CheckAlive() = 0;
};

class TServerTarget final : public TTarget {
public:
  TServerTarget();
  ~TServerTarget() override;
  std::string Name() const override { return "server"; }
  pid_t Pid() const override { return Node->Pid(); }
  int ClientPort() const override { return Node->Config().ClientPort; }
  std::string Hello(char role, std::size_t index) const override;
  std::size_t OpenPeer(TClients& clients) override;
  void CheckAlive() override;

private:
  std::unique_ptr<testsupport::TNode> Node;
};

class TForwarderTarget final : public TTarget {
public:
  explicit TForwarderTarget(TForwardMode mode) : Forwarder(mode) { PinTarget(Forwarder.Pid()); }
  std::string Name() const override { return "forwarder"; }
  pid_t Pid() const override { return Forwarder.Pid(); }
  int ClientPort() const override { return Forwarder.Port(); }
  std::string Hello(char role, std::size_t index) const override;
  std::size_t OpenPeer(TClients& clients) override;
  void CheckAlive() override;

private:
  TForwarder Forwarder;
};

// The client name of that role and index: "s0042", "r0042".
std::string ClientName(char role, std::size_t index);
// The target's message with a 32-byte body, to copy with fresh bodies.
TFrameTemplate MessageTemplate(const TTarget& target, const std::string& sender,
                               const std::string& recipient);

// Dials one client per hello, DialGroup at a time, each group's echoes back
// before the next group dials; returns their indices.
std::vector<std::size_t> OpenRegistered(TClients& clients, int port,
                                        const std::vector<std::string>& hellos,
                                        TProtocol protocol = TProtocol::Frames);
std::vector<std::size_t> OpenRole(TClients& clients, TTarget& target, char role, std::size_t count);

} // namespace bench
