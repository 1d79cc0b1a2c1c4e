// The host facts and the factories of the libuv platform.
#include "platform/Platform.h"
#include "platform/uv/ProcessLoop.h"
#include "platform/uv/UvClientSocket.h"
#include "platform/uv/UvServerSocket.h"
#include "platform/uv/UvTimer.h"

#include <cstring>
#include <ctime>

namespace platform {

std::unique_ptr<TServerSocket> NewServerSocket() { return std::make_unique<uv::TUvServerSocket>(); }

std::unique_ptr<TClientSocket> NewClientSocket() { return std::make_unique<uv::TUvClientSocket>(); }

std::unique_ptr<TTimer> NewTimer() { return std::make_unique<uv::TUvTimer>(); }

// Plain arithmetic, not the C library's calendar, which consults the time
// zone each call.
TSystemTime NowUtc() { return FromUnixMilliseconds(NowUnixMilliseconds()); }

// Every server frame made here is stamped from this clock.
std::int64_t NowUnixMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// libuv looks the name up at once when given no callback, and readies the
// system's sockets for it where they need that.
std::vector<TIPv4Address> ResolveIPv4Addresses(const std::string& hostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  uv_getaddrinfo_t request{};
  if (uv_getaddrinfo(uv::TLoop::Instance().Raw(), &request, nullptr, hostName.c_str(), nullptr,
                     &hints) != 0) {
    return {};
  }
  const std::unique_ptr<addrinfo, decltype(&uv_freeaddrinfo)> owned(request.addrinfo,
                                                                    &uv_freeaddrinfo);
  std::vector<TIPv4Address> addresses;
  for (const addrinfo* entry = request.addrinfo; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ai_addr, sizeof address);
    // The address is in network order, first byte first.
    TIPv4Address bytes{};
    std::memcpy(bytes.data(), &address.sin_addr.s_addr, bytes.size());
    addresses.push_back(bytes);
  }
  return addresses;
}

// ComputerName, the interfaces' addresses and ExecutablePath differ by
// system: Host*.cpp.

} // namespace platform
