// The kernel's table of IPv4 TCP sockets of this network namespace
// (/proc/net/tcp): lets a test see which connections between nodes exist
// without touching them.
#pragma once

#include <chrono>
#include <vector>

namespace testsupport {

enum class TTcpState { Established = 0x01, TimeWait = 0x06, Listen = 0x0A, Other = 0 };

struct TTcpEntry {
  int LocalPort = 0;
  int RemotePort = 0;
  TTcpState State = TTcpState::Other;
  // Until the kernel's timer of the entry runs out; of a TIME_WAIT entry,
  // the end of its wait, which began when the connection closed.
  std::chrono::milliseconds TimerLeft{0};
};

// Every entry as it is now; throws std::runtime_error when the table cannot
// be read.
std::vector<TTcpEntry> TcpTable();

// How many connections dialled to that port are established now (counted at
// the dialling end, whose remote port it is).
int EstablishedTo(int port);

} // namespace testsupport
