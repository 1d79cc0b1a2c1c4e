#include "tests/service/NotifySocket.h"

#include "tests/support/System.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace servicetest {
namespace {

using TClock = std::chrono::steady_clock;
using testsupport::ErrnoText;

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

} // namespace

TNotifySocket::TNotifySocket()
    : Dir("zorvik-notify-"), Path((Dir.Path() / "notify").string()),
      Socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
  if (!Socket.Valid()) throw std::runtime_error(ErrnoText("socket"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (Path.size() >= sizeof address.sun_path) throw std::runtime_error("path too long: " + Path);
  std::memcpy(address.sun_path, Path.c_str(), Path.size() + 1);
  if (::bind(Socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(ErrnoText("bind " + Path));
  }
}

std::string TNotifySocket::EnvironmentEntry() const { return "NOTIFY_SOCKET=" + Path; }

void TNotifySocket::ReadSome(std::chrono::milliseconds timeout) {
  pollfd entry{Socket.Get(), POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return;
  // Everything waiting, and no more than a service could sensibly send.
  constexpr int MaxDatagrams = 64;
  std::array<char, 4096> buffer{};
  for (int i = 0; i < MaxDatagrams; ++i) {
    const ssize_t got = ::recv(Socket.Get(), buffer.data(), buffer.size(), 0);
    if (got < 0) return;
    for (std::string& line : Lines(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
      Assignments.push_back(std::move(line));
  }
}

bool TNotifySocket::WaitFor(std::string_view assignment, std::chrono::milliseconds timeout) {
  return WaitUntil([assignment](const std::string& a) { return a == assignment; }, timeout);
}

bool TNotifySocket::WaitForPrefix(std::string_view prefix, std::chrono::milliseconds timeout) {
  return WaitUntil([prefix](const std::string& a) { return a.starts_with(prefix); }, timeout);
}

bool TNotifySocket::WaitUntil(const std::function<bool(const std::string&)>& matches,
                              std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  for (;;) {
    const auto found = std::find_if(Assignments.begin() + static_cast<std::ptrdiff_t>(Next),
                                    Assignments.end(), matches);
    if (found != Assignments.end()) {
      Next = static_cast<std::size_t>(found - Assignments.begin()) + 1;
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left <= 0ms) return false;
    ReadSome(std::min<std::chrono::milliseconds>(left, 100ms));
  }
}

bool TNotifySocket::Received(std::string_view assignment) {
  ReadSome(0ms);
  return std::find(Assignments.begin(), Assignments.end(), assignment) != Assignments.end();
}

std::string TNotifySocket::Last(std::string_view prefix) {
  ReadSome(0ms);
  const auto found = std::find_if(Assignments.rbegin(), Assignments.rend(),
                                  [prefix](const std::string& a) { return a.starts_with(prefix); });
  return found == Assignments.rend() ? std::string() : *found;
}

std::string TNotifySocket::Log() const {
  std::string log;
  for (const std::string& assignment : Assignments) log += assignment + "\n";
  return log.empty() ? "(nothing)\n" : log;
}

} // namespace servicetest
