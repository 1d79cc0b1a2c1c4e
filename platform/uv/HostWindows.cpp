// The host facts of the libuv platform on Windows. uv.h has already brought
// in winsock2.h and windows.h.
#include "platform/uv/HostWindows.h"
#include "platform/uv/Host.h"
#include "platform/uv/ProcessLoop.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

// The NetBIOS name, as Windows shows it: at most 15 characters, upper case.
std::string ComputerName() {
  std::array<char, MAX_COMPUTERNAME_LENGTH + 1> name{};
  DWORD size = static_cast<DWORD>(name.size());
  if (!GetComputerNameA(name.data(), &size)) return {};
  return std::string(name.data(), size);
}

// The addresses of the interfaces that are up, as libuv lists them.
std::vector<TIPv4Address> InterfaceIPv4Addresses() {
  uv_interface_address_t* interfaces = nullptr;
  int count = 0;
  if (uv_interface_addresses(&interfaces, &count) != 0) return {};
  std::vector<TIPv4Address> addresses;
  for (int i = 0; i < count; ++i) {
    const sockaddr_in& address = interfaces[i].address.address4;
    if (address.sin_family != AF_INET) continue;
    TIPv4Address bytes{};
    std::memcpy(bytes.data(), &address.sin_addr.s_addr, bytes.size());
    addresses.push_back(bytes);
  }
  uv_free_interface_addresses(interfaces, count);
  return addresses;
}

// In the system's code page, with '/' between the parts: Windows takes either
// separator, and the relay core joins file names with '/'.
std::string ExecutablePath() {
  std::array<char, 32768> path{};
  const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  std::string text(path.data(), length);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

} // namespace platform

namespace platform::uv {

// Windows has no SIGPIPE: a write to a peer that has gone fails by itself.
void IgnoreBrokenPipes() {}

// Windows keeps its own allocator's ways.
void ReturnLargeBuffersToTheSystem() {}

std::vector<int> StopSignals() { return {SIGINT, SIGBREAK}; }
// No signal reloads or writes a snapshot on Windows.
int ReloadSignal() { return 0; }
int SnapshotSignal() { return 0; }

namespace {

SOCKET SocketOf(const uv_tcp_t& tcp) {
  uv_os_fd_t handle{};
  if (uv_fileno(reinterpret_cast<const uv_handle_t*>(&tcp), &handle) != 0) return INVALID_SOCKET;
  return reinterpret_cast<SOCKET>(handle);
}

// Options of newer Windows SDKs (Windows 10 1709 and later; TCP_MAXRT since
// Vista) that mingw's headers may lack.
#ifndef TCP_KEEPCNT
constexpr int TCP_KEEPCNT = 16;
#endif
#ifndef TCP_MAXRT
constexpr int TCP_MAXRT = 5;
#endif

} // namespace

int DescriptorNumber(const uv_tcp_t& tcp) {
  const SOCKET socket = SocketOf(tcp);
  return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket);
}

// Idle time and interval go through SIO_KEEPALIVE_VALS, which every Windows
// since 2000 and Wine take; the socket options for them came with Windows 10
// 1709. The probe count and the retransmission limit have only socket
// options: where the system lacks one (WSAENOPROTOOPT: older Windows, Wine),
// its own value stays, as where the setting is zero.
std::string SetKeepAliveOptions(const uv_tcp_t& tcp, const TKeepAlive& k) {
  const SOCKET socket = SocketOf(tcp);
  if (socket == INVALID_SOCKET) return {};
  std::string failure;
  const auto fail = [&failure](int error) {
    if (failure.empty()) failure = "Winsock error " + std::to_string(error);
  };
  const auto set = [&](int level, int name, unsigned value, bool optional) {
    const DWORD v = value;
    if (setsockopt(socket, level, name, reinterpret_cast<const char*>(&v), sizeof v) == 0) return;
    const int error = WSAGetLastError();
    if (!(optional && error == WSAENOPROTOOPT)) fail(error);
  };
  const bool probing = k.IdleSeconds != 0 || k.IntervalSeconds != 0 || k.Probes != 0;
  set(SOL_SOCKET, SO_KEEPALIVE, probing ? 1u : 0u, false);
  if (k.IdleSeconds != 0 || k.IntervalSeconds != 0) {
    // Both at once; zero keeps Windows's defaults, 2 hours and 1 second.
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = (k.IdleSeconds != 0 ? k.IdleSeconds : 7200u) * 1000u;
    values.keepaliveinterval = (k.IntervalSeconds != 0 ? k.IntervalSeconds : 1u) * 1000u;
    DWORD returned = 0;
    if (WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0)
      fail(WSAGetLastError());
  }
  if (k.Probes != 0) set(IPPROTO_TCP, TCP_KEEPCNT, k.Probes, true);
  // Windows's retransmission limit is in whole seconds: a part second counts
  // as one.
  if (k.UserTimeoutMilliseconds != 0)
    set(IPPROTO_TCP, TCP_MAXRT, (k.UserTimeoutMilliseconds + 999) / 1000, true);
  return failure;
}

void* LoopCompletionPort() { return TLoop::Instance().Raw()->iocp; }

} // namespace platform::uv
