// nats-server as a target, beside the relay server under the same load: one
// server, or two in one cluster joined by a route (senders on the first,
// receivers on the second). Each runs from a copy in a temporary directory
// with a config file the bench writes there, listening on 127.0.0.1 only
// (its route too), on ports picked free; it is ended by its pid.
#pragma once

#include "bench/Targets.h"
#include "tests/support/TNode.h"

#include <memory>
#include <string>

namespace bench {

// Where nats-server is installed; empty when it is not.
std::string NatsServerPath();

class TNatsProcess {
public:
  // clusterPort 0: no cluster; routePort 0: no route of its own to dial.
  TNatsProcess(const std::string& name, int clientPort, int clusterPort, int routePort, int cpu);
  ~TNatsProcess();
  TNatsProcess(const TNatsProcess&) = delete;
  TNatsProcess& operator=(const TNatsProcess&) = delete;
  pid_t Pid() const { return Node->Pid(); }
  int ClientPort() const { return Port; }
  void CheckAlive();

private:
  std::string Name;
  int Port;
  std::unique_ptr<testsupport::TNode> Node;
};

class TNatsTarget final : public TTarget {
public:
  TNatsTarget();
  std::string Name() const override { return "nats-server"; }
  pid_t Pid() const override { return Server.Pid(); }
  int ClientPort() const override { return Server.ClientPort(); }
  std::string Hello(char role, std::size_t index) const override;
  std::size_t OpenPeer(TClients& clients) override;
  void CheckAlive() override { Server.CheckAlive(); }
  TProtocol Protocol() const override { return TProtocol::Nats; }
  std::string Message(const std::string& sender, const std::string& recipient,
                      std::string_view body) const override;
  std::size_t MessageTail() const override;

private:
  TNatsProcess Server;
};

class TNatsClusterTarget final : public TTarget {
public:
  // Starts B, then A with a route to B, and returns once a message
  // published on A has reached a subscriber on B.
  TNatsClusterTarget();
  std::string Name() const override { return "nats cluster"; }
  pid_t Pid() const override { return A->Pid(); }
  pid_t SecondPid() const override { return B->Pid(); }
  int ClientPort() const override { return A->ClientPort(); }
  int RolePort(char role) const override;
  std::string Hello(char role, std::size_t index) const override;
  std::size_t OpenPeer(TClients& clients) override;
  void CheckAlive() override;
  TProtocol Protocol() const override { return TProtocol::Nats; }
  std::string Message(const std::string& sender, const std::string& recipient,
                      std::string_view body) const override;
  std::size_t MessageTail() const override;
  // Receivers' subscriptions reach A over the route after they are made
  // (and senders' reach B): waits until a later one has.
  void Settle(TClients& clients, char role) override;

private:
  // onB: a subscriber on B, a publisher on A; else the other way round.
  void Probe(const std::string& subject, bool onB);

  std::unique_ptr<TNatsProcess> B;
  std::unique_ptr<TNatsProcess> A;
  std::uint64_t Probes = 0;
};

} // namespace bench
