// The host facts and the factories of the libuv platform.
#include "platform/Platform.h"
#include "platform/uv/UvClientSocket.h"
#include "platform/uv/UvServerSocket.h"
#include "platform/uv/UvTimer.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace platform {

std::unique_ptr<TServerSocket> NewServerSocket() { return std::make_unique<uv::TUvServerSocket>(); }

std::unique_ptr<TClientSocket> NewClientSocket() { return std::make_unique<uv::TUvClientSocket>(); }

std::unique_ptr<TTimer> NewTimer() { return std::make_unique<uv::TUvTimer>(); }

TSystemTime NowUtc() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  return {parts.tm_year + 1900,
          parts.tm_mon + 1,
          parts.tm_mday,
          parts.tm_hour,
          parts.tm_min,
          parts.tm_sec,
          static_cast<int>(now.tv_nsec / 1000000)};
}

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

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

std::vector<TIPv4Address> ResolveIPv4Addresses(const std::string& hostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
  std::vector<TIPv4Address> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in))
      addresses.push_back(BytesOf(entry->ai_addr));
  }
  return addresses;
}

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
