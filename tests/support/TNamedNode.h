// Runs the console as a node with a computer name of its own, so that nodes
// on one machine have distinct identities and can be linked. Each runs in its
// own UTS and mount namespaces (unshare, as root): its host name is set, and
// a hosts file mapping that name to a 198.51.100.x address (TNode.h says why
// that range), with an nsswitch.conf of "hosts: files", is bind-mounted over
// the machine's before it starts, so resolving its name never leaves the
// machine. The network namespace stays
// shared: nodes reach each other on 127.0.0.1.
//
//   ASSERT_EQ(NamedNodeProblem(), "");
//   TNodeConfig config = TNodeConfig::WithFreePorts();
//   TNamedNode hub("HUB", config);                 // started, ready to use
//   ASSERT_TRUE(hub.Ready()) << hub.Stderr();
//   hub.Identity();                                // "198.51.100.7/HUB"
#pragma once

#include "tests/support/TNode.h"

#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// Why this process cannot give a program its own computer name and hosts
// file, or empty when it can. Tried once per process.
std::string NamedNodeProblem();

// A fresh address 198.51.100.x for a node's name, distinct within this process.
std::string NextNodeAddress();

class TNamedNode {
public:
  // Starts the console as computer `name` (1 to 15 letters, digits or '-')
  // resolving to `address` (empty: NextNodeAddress()), with that
  // configuration; waits until both its ports accept. Throws
  // std::runtime_error for a bad name or when the program cannot be started.
  TNamedNode(std::string name, TNodeConfig config, std::string address = "");

  const std::string& Name() const { return NodeName; }
  const std::string& Address() const { return NodeAddress; }
  // What the node takes as its identity: its address, "/", its name.
  std::string Identity() const { return NodeAddress + "/" + NodeName; }
  const TNodeConfig& Config() const { return NodeConfig; }

  // Of the process started last.
  bool Ready() const { return Process->Ready() && ServerPortReady; }
  TNode& Node() { return *Process; }
  std::string Stderr() const { return Process->Stderr(); }
  std::optional<TExit> Stop(std::chrono::milliseconds timeout = 10s) {
    return Process->Stop(timeout);
  }
  TExit Kill() { return Process->Kill(); }
  // A new process with the same name, address and configuration, once the
  // last one has ended (Stop or Kill); waits as the constructor does.
  void Restart();

private:
  void Start();

  std::string NodeName;
  std::string NodeAddress;
  TNodeConfig NodeConfig;
  TTempDir FilesDir; // the hosts and nsswitch files, kept across restarts
  std::unique_ptr<TNode> Process;
  bool ServerPortReady = false;
};

} // namespace testsupport
