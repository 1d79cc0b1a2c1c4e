// A blocking-style TCP connection to a node with every wait bounded by a
// deadline (poll on a non-blocking socket). Errors are std::runtime_error
// saying what failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace client {

using TClock = std::chrono::steady_clock;

class TSocket {
public:
  // Tries every address HOST resolves to until one accepts.
  static TSocket Connect(const std::string& host, std::uint16_t port, TClock::time_point deadline);

  ~TSocket();
  TSocket(TSocket&& other) noexcept;
  TSocket& operator=(TSocket&&) = delete;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  void SendAll(std::string_view bytes, TClock::time_point deadline);
  // No more bytes from us; the node answers by closing.
  void FinishSending();
  // What arrives by the deadline: bytes, an empty string once the node has
  // closed, or none at the deadline.
  std::optional<std::string> Receive(TClock::time_point deadline);
  // Throws away whatever has arrived, without waiting; false once the node
  // has closed.
  bool DiscardAvailable();

private:
  explicit TSocket(int fd) : Fd(fd) {}
  int Fd = -1;
};

} // namespace client
