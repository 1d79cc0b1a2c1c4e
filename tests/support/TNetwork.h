// A network of named nodes (TNamedNode) linked over 127.0.0.1: each node gets
// fresh ports and an ini whose [ServerN] sections are the nodes it dials.
//
//   TNetwork net(Ring({"A", "B", "C", "D"}));   // every node started
//   ASSERT_TRUE(net.WaitLinked()) << net.LastError();
//   TClient alice(net.Node(0).Config().ClientPort);
//
// Nodes start in an order in which every dialled node listens before its
// dialers start, when the links allow one (the topologies below do), so the
// first dial of every link succeeds; otherwise a link comes up at its dialer's
// first 10-second redial.
#pragma once

#include "tests/support/TNamedNode.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct TLink {
  std::size_t From = 0; // the node that dials
  std::size_t To = 0;   // the node dialled
  // What From logs in with; none: To's ServerPassword.
  std::optional<std::string> Password;
};

struct TNetworkPlan {
  std::vector<std::string> Names;
  std::vector<TLink> Links;
  // Per node; missing entries are empty.
  std::vector<std::string> ServerPasswords;
};

// Topologies; in each, a node dials only nodes of lower index.
TNetworkPlan Chain(std::vector<std::string> names); // 0 - 1 - 2 ...
TNetworkPlan Ring(std::vector<std::string> names);  // a chain closed by a link last - 0
TNetworkPlan Star(std::vector<std::string> names);  // node 0 linked with each other
TNetworkPlan FullMesh(std::vector<std::string> names);

class TNetwork {
public:
  // Picks the ports, writes the ini files and starts every node; throws
  // std::runtime_error naming the node, with its stderr, when one does not
  // become ready.
  explicit TNetwork(TNetworkPlan plan);

  std::size_t Size() const { return Nodes.size(); }
  TNamedNode& Node(std::size_t i) { return *Nodes.at(i); }
  const TNetworkPlan& Plan() const { return NetworkPlan; }

  // Waits, bounded, until every planned link is an established connection
  // and then a message from each node reaches a client on every other node
  // (sent to and from probe clients by names of their own, so no other
  // client sees them). False, with LastError() saying what was missing, when
  // that does not happen in time. Not for plans with wrong passwords, whose
  // links never stay up.
  bool WaitLinked(std::chrono::milliseconds timeout = 25s);
  const std::string& LastError() const { return Error; }

private:
  bool LinksEstablished();
  bool EveryNodeReachesEveryOther(std::chrono::steady_clock::time_point deadline);

  TNetworkPlan NetworkPlan;
  std::vector<std::unique_ptr<TNamedNode>> Nodes;
  std::string Error;
};

} // namespace testsupport
