// The yardstick: a trivial forwarder in a child process, listening on
// 127.0.0.1. It reads what a sender writes and writes the same bytes to the
// receivers, with the same shape of work as the relay server (64 KiB reads,
// writes gathered once per pass of its epoll loop), so the server's figures
// can be given as a share of what plain forwarding does on this machine.
//
// Each connection first sends ForwarderHello(role, index), which comes back
// as its registration's proof; roles are 'S' (sends) and 'R' (receives).
// Two forwarders make a chain, the yardstick of two linked nodes: the first
// dials the second at its start and registers there as sender 0.
#pragma once

#include "tests/support/Fd.h"

#include <sys/types.h>

namespace bench {

enum class TForwardMode {
  Pairs,       // sender i to receiver i, and receiver i's answers back to sender i
  ToAll,       // a sender to every registered connection, itself too
  ToReceivers, // a sender to every receiver
  RoundRobin,  // a sender's frames, one by one, to each receiver in turn
  ToNextHop,   // every sender's frames, whole, onto the link to the next hop
  ByRecipient, // a sender's frames to the receivers they name ("r0042": 42)
};

class TForwarder {
public:
  // nextHopPort: the forwarder on 127.0.0.1 that this one dials as the
  // next hop of a chain (0: none). In ToAll mode the link gets every
  // frame, as the other connections do.
  explicit TForwarder(TForwardMode mode, int nextHopPort = 0);
  // Ends the child by its pid: SIGTERM, then SIGKILL if it lingers.
  ~TForwarder();
  TForwarder(const TForwarder&) = delete;
  TForwarder& operator=(const TForwarder&) = delete;

  int Port() const { return ListenPort; }
  pid_t Pid() const { return ChildPid; }
  bool Running();

private:
  int ListenPort = 0;
  pid_t ChildPid = -1;
  bool Reaped = false;
};

} // namespace bench
