// The host facts and the factories of the libuv platform.
#include "platform/Platform.h"
#include "platform/uv/UvClientSocket.h"
#include "platform/uv/UvServerSocket.h"
#include "platform/uv/UvTimer.h"

#include <ctime>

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

// ComputerName, the host's addresses and ExecutablePath differ by system:
// Host*.cpp.

} // namespace platform
