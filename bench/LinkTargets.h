// Two-node targets: senders dial the first hop, receivers the second, and
// every frame crosses the link between them. Either two relay nodes, A
// dialling B, or the yardstick: two forwarders, the first dialling the
// second.
#pragma once

#include "bench/Forwarder.h"
#include "bench/Targets.h"
#include "tests/support/TNamedNode.h"

#include <memory>
#include <string>

namespace bench {

class TLinkedServersTarget final : public TTarget {
public:
  // Starts B, then A (whose ini names B's server port), and returns once a
  // message from a client on A has reached a client on B.
  TLinkedServersTarget();
  ~TLinkedServersTarget() override;
  std::string Name() const override { return "linked servers"; }
  pid_t Pid() const override { return PidA; }
  pid_t SecondPid() const override { return PidB; }
  int ClientPort() const override { return A->Config().ClientPort; }
  int RolePort(char role) const override;
  std::string Hello(char role, std::size_t index) const override;
  std::size_t OpenPeer(TClients& clients) override;
  void CheckAlive() override;

private:
  void WaitLinked();

  // B first: it must listen before A dials, and it goes last.
  std::unique_ptr<testsupport::TNamedNode> B;
  std::unique_ptr<testsupport::TNamedNode> A;
  pid_t PidA = -1;
  pid_t PidB = -1;
};

class TForwarderChainTarget final : public TTarget {
public:
  // first: how the first hop passes its senders' frames on (ToNextHop, or
  // ToAll for a broadcast); second: how the second hop delivers them.
  TForwarderChainTarget(TForwardMode first, TForwardMode second);
  std::string Name() const override { return "forwarder chain"; }
  pid_t Pid() const override { return First.Pid(); }
  pid_t SecondPid() const override { return Second.Pid(); }
  int ClientPort() const override { return First.Port(); }
  int RolePort(char role) const override;
  std::string Hello(char role, std::size_t index) const override;
  std::size_t OpenPeer(TClients& clients) override;
  void CheckAlive() override;

private:
  TForwarder Second; // first: the first hop dials it when it starts
  TForwarder First;
};

} // namespace bench
