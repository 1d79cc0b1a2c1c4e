// Does the harness run the console under a wrapper, and refuse loudly what it cannot start?
#include "tests/e2e/ConsoleFixture.h"

#include "tests/support/Ports.h"
#include "tests/support/TClient.h"
#include "tests/support/TNode.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace e2e {
namespace {

int EphemeralLow() {
  int low = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return low;
}

// Sets an environment variable for a scope, and restores it.
class TScopedEnv {
public:
  TScopedEnv(const char* name, const std::string& value) : Name(name) {
    if (const char* old = std::getenv(name)) Old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (Old)
      ::setenv(Name, Old->c_str(), 1);
    else
      ::unsetenv(Name);
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
  const char* Name;
  std::optional<std::string> Old;
};

std::set<int> ClaimedPorts(const std::filesystem::path& dir) {
  std::set<int> ports;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    ports.insert(std::stoi(entry.path().filename().string()));
  return ports;
}

// Puts the port in TIME_WAIT: its listener goes while the connection it
// accepted, closed by the server's side first, lingers there.
void PutInTimeWait(int port) {
  const TFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = Loopback(port);
  if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.Get(), 1) != 0)
    throw std::runtime_error("cannot listen on port " + std::to_string(port));
  TClient client(port);
  const TFd accepted(::accept(listener.Get(), nullptr, nullptr));
  if (!accepted.Valid()) throw std::runtime_error("accept failed");
} // the accepted end closes first, then the client and the listener

TEST(Harness, RunsTheConsoleUnderAWrapperThatExecsIt) {
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  TNodeOptions options;
  options.Wrapper = {"sh", "-c", "exec \"$0\" \"$@\""};
  options.Ini = config.IniText();
  options.ReadyPort = config.ClientPort;
  TNode node(options);

  ASSERT_TRUE(node.Ready()) << node.Stderr();
  const std::optional<TExit> exit = node.Stop();
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << node.Stderr();
}

TEST(Harness, AWrapperThatCannotBeFoundThrows) {
  TNodeOptions options;
  options.Wrapper = {"zorvik-no-such-wrapper"};
  EXPECT_THROW(TNode{options}, std::runtime_error);
}

TEST(Harness, AHeldPortIsNotFree) {
  const THeldPort held;
  EXPECT_FALSE(NoListenerOn(held.Port()));
}

// Outgoing connections take their local ports from the kernel's range; a
// port picked for a server from that range could be taken before it binds.
TEST(Harness, FreePortsLieBelowTheRangeOfOutgoingConnectionsAndDiffer) {
  const int low = EphemeralLow();
  ASSERT_GT(low, 2048) << "no room below the range on this machine";
  const std::vector<int> ports = FreeTcpPorts(8);
  for (const int port : ports) {
    EXPECT_LT(port, low);
    EXPECT_TRUE(NoListenerOn(port)) << port;
  }
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
  EXPECT_LT(FreeTcpPort(), low);
}

// A port given to one process of a run is never given to another, even after
// the first has ended: its connections may linger on it.
TEST(Harness, APortIsHandedOutOnceAcrossTheProcessesOfARun) {
  const TTempDir claims("zorvik-claims-");
  const TScopedEnv run("ZORVIK_TEST_PORTS", claims.Path().string());
  constexpr std::size_t PerProcess = 400; // two processes not sharing claims would collide
  // The child has a memory of its own, so only the claims it leaves tell
  // this process what it took.
  EXPECT_EXIT(
      {
        FreeTcpPorts(PerProcess);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  // A port claimed but found in use (by a test outside this one) is not
  // handed out, yet stays claimed.
  const std::set<int> child = ClaimedPorts(claims.Path());
  ASSERT_GE(child.size(), PerProcess);
  const std::vector<int> ours = FreeTcpPorts(PerProcess);
  const std::set<int> after = ClaimedPorts(claims.Path());
  for (const int port : ours) {
    EXPECT_FALSE(child.contains(port)) << port;
    EXPECT_TRUE(after.contains(port)) << port;
  }
}

// A Windows program binds without SO_REUSEADDR, so a port whose earlier
// connections are still in TIME_WAIT fails its listen; such a port is not
// handed out, though a Linux server could take it.
TEST(Harness, APortInTimeWaitIsNotHandedOut) {
  const int lingering = FreeTcpPort(); // this run's, so no other test meets it
  PutInTimeWait(lingering);
  const TTempDir claims("zorvik-claims-");
  EXPECT_EXIT(
      {
        // A run of its own in which every other port of the span is taken:
        // only the lingering one is left.
        const TScopedEnv run("ZORVIK_TEST_PORTS", claims.Path().string());
        const int low = EphemeralLow();
        for (int port = std::max(1024, low - 16384); port < low; ++port)
          if (port != lingering) std::ofstream(claims.Path() / std::to_string(port));
        const int picked = FreeTcpPort();
        std::_Exit(NoListenerOn(lingering) && picked != lingering && picked >= low ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace e2e
