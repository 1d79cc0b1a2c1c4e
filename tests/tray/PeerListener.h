// A stand-in for a relay node that the program dials: listens on 127.0.0.1
// and takes one link, whose bytes it collects. Every wait is bounded.
#pragma once

#include "tests/support/Fd.h"

#include <chrono>
#include <string>
#include <string_view>

namespace traytest {

using namespace std::chrono_literals;

class TPeerListener {
public:
  // On a port the kernel picks; throws std::runtime_error when it cannot.
  TPeerListener();
  int Port() const { return ListenPort; }

  // Takes the next connection; false when none came in time.
  bool Accept(std::chrono::milliseconds timeout = 10s);
  // Reads until what came on the link holds text; false at the timeout or close.
  bool ReceiveContaining(std::string_view text, std::chrono::milliseconds timeout = 5s);
  // Waits for the dialler to close the link, dropping what comes meanwhile.
  bool IsClosedByPeer(std::chrono::milliseconds timeout = 5s);
  const std::string& Received() const { return Bytes; }

private:
  enum class TRead { Data, Timeout, Closed };
  TRead ReadSome(std::chrono::steady_clock::time_point deadline);

  testsupport::TFd Listener;
  testsupport::TFd Link;
  int ListenPort = 0;
  std::string Bytes;
};

} // namespace traytest
