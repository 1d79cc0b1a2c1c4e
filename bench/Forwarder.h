// The yardstick: a trivial forwarder in a child process, listening on
// 127.0.0.1. It reads what a sender writes and writes the same bytes to the
// receivers, with the same shape of work as the relay server (64 KiB reads,
// writes gathered once per pass of its epoll loop), so the server's figures
// can be given as a share of what plain forwarding does on this machine.
//
// Each connection first sends ForwarderHello(role, index), which comes back
// as its registration's proof; roles are 'S' (sends) and 'R' (receives).
#pragma once

#include "tests/support/Fd.h"

#include <sys/types.h>

namespace bench {

enum class TForwardMode {
  Pairs,       // sender i to receiver i
  ToAll,       // a sender to every registered connection, itself too
  ToReceivers, // a sender to every receiver
  RoundRobin,  // a sender's frames, one by one, to each receiver in turn
};

class TForwarder {
public:
  explicit TForwarder(TForwardMode mode);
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
