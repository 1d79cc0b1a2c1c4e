#include "tests/support/TcpTable.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

// "0100007F:1F90" gives 0x1F90.
int PortOf(const std::string& address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string::npos) throw std::runtime_error("bad /proc/net/tcp address " + address);
  return std::stoi(address.substr(colon + 1), nullptr, 16);
}

TTcpState StateOf(const std::string& hex) {
  switch (std::stoi(hex, nullptr, 16)) {
  case 0x01:
    return TTcpState::Established;
  case 0x06:
    return TTcpState::TimeWait;
  case 0x0A:
    return TTcpState::Listen;
  default:
    return TTcpState::Other;
  }
}

// "03:000011EC" gives 0x11EC clock ticks.
std::chrono::milliseconds TimerLeftOf(const std::string& timer) {
  const std::size_t colon = timer.find(':');
  if (colon == std::string::npos) throw std::runtime_error("bad /proc/net/tcp timer " + timer);
  static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  const long long ticks = std::stoll(timer.substr(colon + 1), nullptr, 16);
  return std::chrono::milliseconds(ticks * 1000 / ticksPerSecond);
}

} // namespace

std::vector<TTcpEntry> TcpTable() {
  std::ifstream in("/proc/net/tcp");
  if (!in) throw std::runtime_error("cannot read /proc/net/tcp");
  std::vector<TTcpEntry> entries;
  std::string line;
  std::getline(in, line); // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer)) continue;
    entries.push_back({PortOf(local), PortOf(remote), StateOf(state), TimerLeftOf(timer)});
  }
  return entries;
}

int EstablishedTo(int port) {
  int count = 0;
  for (const TTcpEntry& entry : TcpTable()) {
    if (entry.RemotePort == port && entry.State == TTcpState::Established) ++count;
  }
  return count;
}

} // namespace testsupport
