#include "tests/support/TNetwork.h"

#include "tests/support/Frames.h"
#include "tests/support/Ports.h"
#include "tests/support/Registration.h"
#include "tests/support/TClient.h"
#include "tests/support/TcpTable.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

using TClock = std::chrono::steady_clock;
constexpr auto RoundTimeout = 1s;

TNetworkPlan PlanOf(std::vector<std::string> names) {
  TNetworkPlan plan;
  plan.Names = std::move(names);
  return plan;
}

std::string ProbeName(std::size_t i) { return "zorvik-probe-" + std::to_string(i); }

std::string ProbeBody(int round, std::size_t from) {
  return "link-check " + std::to_string(round) + " " + std::to_string(from);
}

// Every node once, each after the nodes it dials when the links allow it.
std::vector<std::size_t> StartOrder(const TNetworkPlan& plan) {
  const std::size_t n = plan.Names.size();
  std::vector<bool> started(n, false);
  std::vector<std::size_t> order;
  while (order.size() < n) {
    std::size_t next = n;
    for (std::size_t i = 0; i < n && next == n; ++i) {
      if (started[i]) continue;
      const bool dialledAllStarted =
          std::all_of(plan.Links.begin(), plan.Links.end(),
                      [&](const TLink& link) { return link.From != i || started[link.To]; });
      if (dialledAllStarted) next = i;
    }
    // Links in a cycle: the first one not started; its dials wait for a tick.
    if (next == n)
      next = static_cast<std::size_t>(std::find(started.begin(), started.end(), false) -
                                      started.begin());
    started[next] = true;
    order.push_back(next);
  }
  return order;
}

} // namespace

TNetworkPlan Chain(std::vector<std::string> names) {
  TNetworkPlan plan = PlanOf(std::move(names));
  for (std::size_t i = 1; i < plan.Names.size(); ++i) plan.Links.push_back({i, i - 1, {}});
  return plan;
}

TNetworkPlan Ring(std::vector<std::string> names) {
  TNetworkPlan plan = Chain(std::move(names));
  if (plan.Names.size() > 2) plan.Links.push_back({plan.Names.size() - 1, 0, {}});
  return plan;
}

TNetworkPlan Star(std::vector<std::string> names) {
  TNetworkPlan plan = PlanOf(std::move(names));
  for (std::size_t i = 1; i < plan.Names.size(); ++i) plan.Links.push_back({i, 0, {}});
  return plan;
}

TNetworkPlan FullMesh(std::vector<std::string> names) {
  TNetworkPlan plan = PlanOf(std::move(names));
  for (std::size_t i = 1; i < plan.Names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) plan.Links.push_back({i, j, {}});
  }
  return plan;
}

TNetwork::TNetwork(TNetworkPlan plan) : NetworkPlan(std::move(plan)) {
  const std::size_t n = NetworkPlan.Names.size();
  NetworkPlan.ServerPasswords.resize(n);
  for (const TLink& link : NetworkPlan.Links) {
    if (link.From >= n || link.To >= n || link.From == link.To)
      throw std::runtime_error("a link joins two distinct nodes of the plan");
  }
  const std::vector<int> ports = FreeTcpPorts(2 * n);
  std::vector<TNodeConfig> configs(n);
  for (std::size_t i = 0; i < n; ++i) {
    configs[i].ClientPort = ports[2 * i];
    configs[i].ServerPort = ports[2 * i + 1];
    configs[i].ServerPassword = NetworkPlan.ServerPasswords[i];
  }
  for (const TLink& link : NetworkPlan.Links) {
    configs[link.From].Peers.push_back(
        {"127.0.0.1", configs[link.To].ServerPort,
         link.Password.value_or(NetworkPlan.ServerPasswords[link.To])});
  }
  Nodes.resize(n);
  for (std::size_t i : StartOrder(NetworkPlan)) {
    Nodes[i] = std::make_unique<TNamedNode>(NetworkPlan.Names[i], configs[i]);
    if (!Nodes[i]->Ready())
      throw std::runtime_error("node " + NetworkPlan.Names[i] +
                               " did not start: " + Nodes[i]->Stderr());
  }
}

bool TNetwork::WaitLinked(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (!LinksEstablished()) {
    if (TClock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return EveryNodeReachesEveryOther(deadline);
}

bool TNetwork::LinksEstablished() {
  for (std::size_t to = 0; to < Size(); ++to) {
    const auto dialers = std::count_if(NetworkPlan.Links.begin(), NetworkPlan.Links.end(),
                                       [&](const TLink& link) { return link.To == to; });
    const int established = EstablishedTo(Node(to).Config().ServerPort);
    if (established < dialers) {
      Error = "node " + Node(to).Name() + " has " + std::to_string(established) + " of its " +
              std::to_string(dialers) + " incoming links established";
      return false;
    }
  }
  return true;
}

bool TNetwork::EveryNodeReachesEveryOther(TClock::time_point deadline) {
  std::vector<TClient> probes;
  for (std::size_t i = 0; i < Size(); ++i) {
    probes.emplace_back(Node(i).Config().ClientPort);
    const std::string problem = RegisterAndWait(probes[i], ProbeName(i), "registered");
    if (!problem.empty()) {
      Error = "probe client of node " + Node(i).Name() + ": " + problem;
      return false;
    }
  }
  for (int round = 1;; ++round) {
    for (std::size_t from = 0; from < Size(); ++from) {
      std::string frames;
      for (std::size_t to = 0; to < Size(); ++to) {
        if (to != from)
          frames += ClientFrame(ProbeName(from), "FORWARD", ProbeName(to), ProbeBody(round, from));
      }
      probes[from].Send(frames);
    }
    std::string missing;
    const auto roundEnd = std::min(deadline, TClock::now() + RoundTimeout);
    for (std::size_t to = 0; to < Size(); ++to) {
      std::set<std::size_t> expected;
      for (std::size_t from = 0; from < Size(); ++from) {
        if (from != to) expected.insert(from);
      }
      while (!expected.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(roundEnd - TClock::now());
        const std::optional<std::string> frame = probes[to].ReceiveFrame(std::max(left, 0ms));
        if (!frame) break;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
          if (*frame == DeliveryFrame(ProbeBody(round, *it))) {
            expected.erase(it);
            break;
          }
        }
      }
      for (std::size_t from : expected) missing += " " + Node(from).Name() + "->" + Node(to).Name();
    }
    if (missing.empty()) return true;
    if (TClock::now() >= deadline) {
      Error = "after " + std::to_string(round) +
              " rounds these messages still did not arrive:" + missing;
      return false;
    }
  }
}

} // namespace testsupport
