// A listening socket on 127.0.0.1 that stands for a peer relay node, so that
// a test can see a program dial it and read what it sends.
#pragma once

#include "tests/support/Fd.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

using namespace std::chrono_literals;

class TPeerListener {
public:
  // On a port picked by the kernel; throws std::runtime_error.
  TPeerListener();
  int Port() const { return ListenPort; }
  // The next connection, or none at the timeout (0: only one already made).
  std::optional<TFd> Accept(std::chrono::milliseconds timeout);

private:
  TFd Socket;
  int ListenPort = 0;
};

// Reads what arrives on fd until it holds the expected bytes; false when
// they have not all come at the timeout. What came is appended to received.
bool ReceiveContaining(const TFd& fd, std::string_view expected, std::string& received,
                       std::chrono::milliseconds timeout = 5s);

// Reads what arrives on fd until the peer closes; false when it is still
// open at the timeout. What was read goes to received, when given.
bool WaitClosed(const TFd& fd, std::chrono::milliseconds timeout, std::string* received = nullptr);

} // namespace testsupport
