// Does an outgoing link log in at the next tick to a peer whose machine
// dropped packets, and find a peer that vanished without FIN or RST dead
// within 30 s? The peer, played by the test, sits in a network namespace of
// the test's own behind a veth pair whose far end the test sets down and up.
#include "tests/e2e/LinkFixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace e2e {
namespace {

const std::string Password = "sesame-42";
constexpr int PeerPort = 7777;

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The namespace and its veth pair, made at construction and deleted at
// destruction; the near end stays in this namespace, as 10.213.0.1/30.
class TPeerNamespace {
public:
  TPeerNamespace()
      : Name("zorvik-lost-" + std::to_string(::getpid())),
        Near("zvl" + std::to_string(::getpid() % 100000) + "n"),
        Far("zvl" + std::to_string(::getpid() % 100000) + "f") {
    Made = Run("ip netns add " + Name) &&
           Run("ip link add " + Near + " type veth peer name " + Far + " netns " + Name) &&
           Run("ip addr add 10.213.0.1/30 dev " + Near) && Run("ip link set " + Near + " up") &&
           Run("ip netns exec " + Name + " ip addr add 10.213.0.2/30 dev " + Far) &&
           Run("ip netns exec " + Name + " ip link set lo up") && SetFar(true);
  }
  ~TPeerNamespace() {
    Run("ip link del " + Near);
    Run("ip netns del " + Name);
  }
  bool SetFar(bool up) {
    return Run("ip netns exec " + Name + " ip link set " + Far + (up ? " up" : " down"));
  }
  // A listening socket on 10.213.0.2:PeerPort inside the namespace.
  TFd Listen() const {
    TFd listener;
    std::thread([&] {
      const TFd ns(::open(("/var/run/netns/" + Name).c_str(), O_RDONLY));
      if (ns.Get() < 0 || ::setns(ns.Get(), CLONE_NEWNET) != 0) return;
      TFd fd(::socket(AF_INET, SOCK_STREAM, 0));
      const int one = 1;
      ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(PeerPort);
      address.sin_addr.s_addr = htonl(0x0AD50002);
      if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd.Get(), 8) == 0) {
        listener = std::move(fd);
      }
    }).join();
    return listener;
  }
  bool Made = false;

private:
  std::string Name, Near, Far;
};

// The next connection on the listener within the timeout, or none.
TFd AcceptWithin(const TFd& listener, std::chrono::milliseconds timeout) {
  pollfd entry{listener.Get(), POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return TFd();
  return TFd(::accept(listener.Get(), nullptr, nullptr));
}

// The start of what the dialler sent first: its LOGIN frame.
bool SendsLogin(const TFd& link) {
  pollfd entry{link.Get(), POLLIN, 0};
  if (::poll(&entry, 1, 5000) != 1) return false;
  char bytes[512];
  const ssize_t n = ::recv(link.Get(), bytes, sizeof bytes, 0);
  return n > 0 &&
         std::string(bytes, static_cast<std::size_t>(n)).find("\0LOGIN\0"s) != std::string::npos;
}

class LostPeer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NAMED_NODES_WORK();
    ASSERT_TRUE(Peer.Made) << "cannot make a network namespace with a veth pair (ip, as root)";
    Listener = Peer.Listen();
    ASSERT_GE(Listener.Get(), 0);
    Config = TNodeConfig::WithFreePorts();
    Config.Peers.push_back({"10.213.0.2", PeerPort, Password});
  }
  void TearDown() override {
    if (Node) ExpectCleanStop(*Node);
  }
  TPeerNamespace Peer;
  TFd Listener;
  TNodeConfig Config;
  std::unique_ptr<TNamedNode> Node;
};

TEST_F(LostPeer, PeerThatDroppedPacketsIsLoggedInToAtTheNextTick) {
  ASSERT_TRUE(Peer.SetFar(false));
  const auto start = std::chrono::steady_clock::now();
  Node = std::make_unique<TNamedNode>("DIALER", Config);
  ASSERT_TRUE(Node->Ready()) << Node->Stderr();
  // The first dial's SYNs go unanswered; its back-off would next try at
  // about 31 s. Reachable from 15.5 s on, the tick at 20 s logs in.
  std::this_thread::sleep_until(start + 15500ms);
  ASSERT_TRUE(Peer.SetFar(true));
  TFd link = AcceptWithin(Listener, 8s);
  ASSERT_GE(link.Get(), 0) << "no connection by the next tick";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 23s);
  EXPECT_TRUE(SendsLogin(link));
}

TEST_F(LostPeer, PeerThatVanishedIsFoundDeadWithin30SecondsAndRedialled) {
  Node = std::make_unique<TNamedNode>("DIALER", Config);
  ASSERT_TRUE(Node->Ready()) << Node->Stderr();
  TFd first = AcceptWithin(Listener, 5s);
  ASSERT_GE(first.Get(), 0);
  ASSERT_TRUE(SendsLogin(first));
  // The cable goes: nothing reaches the node, not even a reset.
  ASSERT_TRUE(Peer.SetFar(false));
  std::this_thread::sleep_for(31s);
  ASSERT_TRUE(Peer.SetFar(true));
  // A link still taken for up would never be dialled again.
  TFd second = AcceptWithin(Listener, 12s);
  ASSERT_GE(second.Get(), 0) << "the dead link was not found and redialled";
  EXPECT_TRUE(SendsLogin(second));
}

} // namespace
} // namespace e2e
