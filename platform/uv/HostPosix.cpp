// The host facts of the libuv platform on Linux and other POSIX systems.
#include "platform/uv/Host.h"

#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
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

namespace {

TIPv4Address BytesOf(const sockaddr* address) {
  sockaddr_in inet{};
  std::memcpy(&inet, address, sizeof inet);
  // The address is in network order, first byte first.
  TIPv4Address bytes{};
  std::memcpy(bytes.data(), &inet.sin_addr.s_addr, bytes.size());
  return bytes;
}

} // namespace

std::vector<TIPv4Address> InterfaceIPv4Addresses() {
  ifaddrs* found = nullptr;
  if (getifaddrs(&found) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(found, &freeifaddrs);
  std::vector<TIPv4Address> addresses;
  for (const ifaddrs* entry = found; entry != nullptr; entry = entry->ifa_next) {
    const bool up = (entry->ifa_flags & IFF_UP) != 0;
    if (up && entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
      addresses.push_back(BytesOf(entry->ifa_addr));
  }
  return addresses;
}

std::string ExecutablePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

} // namespace platform

namespace platform::uv {

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

// Send buffers of slow peers come and go by the megabyte; mapped on their
// own, they go back to the system when freed instead of leaving the heap
// fragmented, which keeps the node's memory near its count of unsent bytes.
void ReturnLargeBuffersToTheSystem() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

std::vector<int> StopSignals() { return {SIGINT, SIGTERM}; }
int ReloadSignal() { return SIGHUP; }
int SnapshotSignal() { return SIGUSR1; }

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
