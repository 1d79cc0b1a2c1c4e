// The host facts of the libuv platform on Linux and other POSIX systems.
#include "platform/uv/Host.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace platform {

std::string ComputerName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

std::optional<std::array<std::uint8_t, 4>> ResolveIPv4(const std::string& hostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  if (found == nullptr || found->ai_addrlen < sizeof(sockaddr_in)) return std::nullopt;
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, sizeof address);
  // The address is in network order, first byte first.
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &address.sin_addr.s_addr, bytes.size());
  return bytes;
}

std::string ExecutablePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

} // namespace platform

namespace platform::uv {

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<int> StopSignals() { return {SIGINT, SIGTERM}; }

int DescriptorNumber(const uv_tcp_t& tcp) {
  uv_os_fd_t fd = -1;
  if (uv_fileno(reinterpret_cast<const uv_handle_t*>(&tcp), &fd) != 0) return -1;
  return fd;
}

std::string SetKeepAliveOptions(const uv_tcp_t& tcp, const TKeepAlive& k) {
  const int fd = DescriptorNumber(tcp);
  if (fd < 0) return {};
  std::string failure;
  const auto set = [&](int level, int name, unsigned value) {
    const int v = static_cast<int>(value);
    if (setsockopt(fd, level, name, &v, sizeof v) != 0 && failure.empty()) {
      failure = std::strerror(errno);
    }
  };
  const bool probing = k.IdleSeconds != 0 || k.IntervalSeconds != 0 || k.Probes != 0;
  set(SOL_SOCKET, SO_KEEPALIVE, probing ? 1u : 0u);
  // Zero leaves the system's value.
  if (k.IdleSeconds != 0) set(IPPROTO_TCP, TCP_KEEPIDLE, k.IdleSeconds);
  if (k.IntervalSeconds != 0) set(IPPROTO_TCP, TCP_KEEPINTVL, k.IntervalSeconds);
  if (k.Probes != 0) set(IPPROTO_TCP, TCP_KEEPCNT, k.Probes);
  if (k.UserTimeoutMilliseconds != 0) set(IPPROTO_TCP, TCP_USER_TIMEOUT, k.UserTimeoutMilliseconds);
  return failure;
}

} // namespace platform::uv
