// Does a node whose hosts file maps its long computer name only to 127.0.1.1,
// as a stock Debian one does, take the address of one of its interfaces for
// its identity, with the name cut to 15 bytes only there? And with no address
// but loopback, does it keep 127.0.1.1 and say so in one line? Each node runs
// in network, UTS and mount namespaces of its own (as root), whose only
// address besides loopback, when there is one, is on a veth pair inside it.
#include "tests/support/Fd.h"
#include "tests/support/Frames.h"
#include "tests/support/ServerFrames.h"
#include "tests/support/System.h"
#include "tests/support/TClient.h"
#include "tests/support/TNamedNode.h"
#include "tests/support/TNode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* LongName = "relay-frankfurt-01";
constexpr const char* Password = "s3cret";
// 198.18.0.0/15 is kept for benchmark tests: never routed, and here only
// inside the node's own namespace.
constexpr const char* InterfaceAddress = "198.18.7.1";

// Brings loopback up and, when address is not empty, puts it on one end of a
// veth pair whose both ends stay in the namespace.
std::string NetworkSetup(const std::string& address) {
  std::string script = "ip link set lo up";
  if (!address.empty()) {
    script += " && ip link add zorvik0 type veth peer name zorvik1 && ip addr add " + address +
              "/24 dev zorvik0 && ip link set zorvik1 up && ip link set zorvik0 up";
  }
  return script;
}

// Why this process cannot run a program in a network namespace of its own
// with an address on a veth pair, or empty when it can. Tried once.
std::string NetworkNamespaceProblem() {
  static const std::string problem = [] {
    const std::string command =
        "unshare --net sh -c '" + NetworkSetup(InterfaceAddress) + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0
               ? std::string()
               : "cannot make a network namespace with a veth pair (unshare --net, ip link add "
                 "type veth; needs root)";
  }();
  return problem;
}

ino_t NetworkNamespaceOf(const std::string& pid) {
  struct stat status {};
  const std::string path = "/proc/" + pid + "/ns/net";
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Runs body on a thread that has entered the network namespace of process
// pid; sockets it opens stay in that namespace when it ends.
template <class TBody> void InNetworkNamespaceOf(pid_t pid, TBody&& body) {
  std::string error;
  std::thread thread([&] {
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    const TFd ns(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!ns.Valid() || ::setns(ns.Get(), CLONE_NEWNET) != 0) {
      error = ErrnoText("cannot enter " + path);
    } else {
      body();
    }
  });
  thread.join();
  if (!error.empty()) throw std::runtime_error(error);
}

class TNamespacedNode {
public:
  // The console as computer LongName with a Debian-style hosts file, in a
  // network namespace whose only address besides loopback is `address`.
  explicit TNamespacedNode(const std::string& address) : Files("zorvik-identity-") {
    Config = TNodeConfig::WithFreePorts();
    Config.ServerPassword = Password;
    std::ofstream(Files.Path() / "hosts") << "127.0.0.1 localhost\n127.0.1.1 " << LongName << "\n";
    std::ofstream(Files.Path() / "nsswitch.conf") << "hosts: files\n";
    const std::string dir = Files.Path().string();
    const std::string script = NetworkSetup(address) + " && hostname " + LongName +
                               " && mount --bind '" + dir + "/hosts' /etc/hosts && mount --bind '" +
                               dir + "/nsswitch.conf' /etc/nsswitch.conf && exec \"$0\" \"$@\"";
    TNodeOptions options;
    options.Wrapper = {"unshare", "--net", "--uts", "--mount", "--propagation",
                       "private", "sh",    "-c",    script};
    options.Ini = Config.IniText();
    Process = std::make_unique<TNode>(options);
  }

  // Waits until the program runs in its own namespace and both ports accept
  // there; a server logged in and a client named "alice" are then connected.
  bool Connect() {
    const std::string self = std::to_string(::getpid());
    const std::string node = std::to_string(Process->Pid());
    const auto deadline = TClock::now() + 10s;
    while (NetworkNamespaceOf(node) == NetworkNamespaceOf(self)) {
      if (!Process->Running() || TClock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    InNetworkNamespaceOf(Process->Pid(), [&] {
      while (!Alice && Process->Running() && TClock::now() < deadline) {
        try {
          Alice.emplace(Config.ClientPort, 500ms);
          Server.emplace(Config.ServerPort, 500ms);
        } catch (const std::runtime_error&) {
          Alice.reset();
          std::this_thread::sleep_for(10ms);
        }
      }
    });
    return Alice.has_value() && Server.has_value();
  }

  // The Origin of what the node sends its logged-in server for a name that
  // none of its clients bears.
  std::string Identity() {
    TTimestamps stamps;
    const std::string origin = "198.18.200.1/PEER";
    // Her own message coming back proves her name known.
    EXPECT_TRUE(Alice->Send(Frame("alice") + ClientFrame("alice", "FORWARD", "alice", "named")))
        << Alice->LastError();
    EXPECT_EQ(Printable(Alice->ReceiveFrame().value_or(Alice->LastError())),
              Printable(DeliveryFrame("named")));
    // The node's answer to alice proves the login taken before she sends.
    // Stamped in order: the login's first, as the node must see them.
    std::string frames = LoginFrame(origin, stamps.Next(), Password);
    frames += ForwardFrame(origin, stamps.Next(), ClientFrame("far", "FORWARD", "alice", "in"));
    EXPECT_TRUE(Server->Send(frames)) << Server->LastError();
    EXPECT_EQ(Printable(Alice->ReceiveFrame().value_or(Alice->LastError())),
              Printable(DeliveryFrame("in")));
    EXPECT_TRUE(Alice->Send(ClientFrame("alice", "FORWARD", "nobody", "out")))
        << Alice->LastError();
    const std::optional<std::string> frame = Server->ReceiveFrame();
    if (!frame) return "nothing came: " + Server->LastError();
    const std::optional<TServerFrame> fields = ParseServerFrame(*frame);
    return fields ? fields->Origin : "not a server frame: " + Printable(*frame);
  }

  std::unique_ptr<TNode> Process;
  TNodeConfig Config;

private:
  TTempDir Files;
  std::optional<TClient> Alice;
  std::optional<TClient> Server;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Identity : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string problem = NamedNodeProblem(); !problem.empty()) GTEST_SKIP() << problem;
    if (const std::string problem = NetworkNamespaceProblem(); !problem.empty())
      GTEST_SKIP() << problem;
  }
};

TEST_F(Identity, NameOnlyOnLoopbackTakesTheInterfaceAddress) {
  TNamespacedNode node(InterfaceAddress);
  ASSERT_TRUE(node.Connect()) << node.Process->Stderr();
  EXPECT_EQ(node.Identity(), std::string(InterfaceAddress) + "/relay-frankfurt");
  const std::optional<TExit> exit = node.Process->Stop();
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << exit->Describe();
  EXPECT_EQ(node.Process->Stderr(), "");
}

TEST_F(Identity, NoAddressButLoopbackKeepsItAndSaysSoOnce) {
  TNamespacedNode node("");
  ASSERT_TRUE(node.Connect()) << node.Process->Stderr();
  EXPECT_EQ(node.Identity(), "127.0.1.1/relay-frankfurt");
  const std::optional<TExit> exit = node.Process->Stop();
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << exit->Describe();
  EXPECT_THAT(Lines(node.Process->Stderr()),
              ElementsAre(HasSubstr("identity 127.0.1.1/relay-frankfurt")));
}

} // namespace
