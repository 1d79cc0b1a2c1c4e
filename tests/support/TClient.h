// A blocking-style TCP client of 127.0.0.1 for tests. Every call is bounded by
// a timeout (poll), so none can hang. Bytes that arrive beyond what a call asked
// for stay buffered for the next call. Calls that fail say why in LastError().
#pragma once

#include "tests/support/Fd.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds DefaultTimeout = 5s;

class TClient {
public:
  // Connects to 127.0.0.1:port (TCP_NODELAY, so each Send leaves at once);
  // throws std::runtime_error when that fails within the timeout.
  explicit TClient(int port, std::chrono::milliseconds timeout = DefaultTimeout);
  // Takes over a connection the test accepted, playing a server that is dialled.
  explicit TClient(TFd accepted);

  // Sends every byte; false when the peer closed or the timeout passed.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = DefaultTimeout);
  // Exactly n bytes, or none when they did not all come in time or the peer
  // closed first (what did come stays buffered).
  std::optional<std::string> ReceiveExactly(std::size_t n,
                                            std::chrono::milliseconds timeout = DefaultTimeout);
  // One whole frame, length text and NUL included; none on timeout, close, or
  // a length text that is not decimal digits.
  std::optional<std::string> ReceiveFrame(std::chrono::milliseconds timeout = DefaultTimeout);
  // True when no byte is buffered or arrives during the whole duration and the
  // peer does not close; bytes that do arrive stay buffered.
  bool ExpectNothing(std::chrono::milliseconds duration);
  // Waits for the peer to close (end of stream or reset), discarding any bytes
  // that arrive meanwhile; false when it is still open at the timeout.
  bool IsClosedByPeer(std::chrono::milliseconds timeout = DefaultTimeout);

  void Close() { Socket.Reset(); }
  int Fd() const { return Socket.Get(); }
  const std::string& LastError() const { return Error; }

private:
  using TClock = std::chrono::steady_clock;
  enum class TRead { Data, Timeout, Closed };

  // Waits until the deadline for bytes and appends what one read gives.
  TRead ReadSome(TClock::time_point deadline);
  bool Fail(std::string reason);

  TFd Socket;
  std::string Buffered;
  std::string Error;
};

} // namespace testsupport
