// The test's side of systemd's notification protocol: a datagram socket in a
// temporary directory, whose path goes to the service as NOTIFY_SOCKET, and
// the assignments ("READY=1", "STATUS=Paused", ...) that arrive on it.
#pragma once

#include "tests/support/Fd.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace servicetest {

using namespace std::chrono_literals;

class TNotifySocket {
public:
  // Throws std::runtime_error when the socket cannot be made.
  TNotifySocket();

  // NOTIFY_SOCKET=<path>, for the service's environment.
  std::string EnvironmentEntry() const;

  // Waits for the assignment to arrive after the one found last, and moves
  // past it; false at the timeout.
  bool WaitFor(std::string_view assignment, std::chrono::milliseconds timeout = 10s);
  // The same for the first assignment that starts with the prefix.
  bool WaitForPrefix(std::string_view prefix, std::chrono::milliseconds timeout = 10s);
  // The last assignment that starts with the prefix, or empty.
  std::string Last(std::string_view prefix);
  // Whether the assignment has arrived at all, reading what is waiting now.
  bool Received(std::string_view assignment);
  // Everything that arrived, one assignment a line, for failure messages.
  std::string Log() const;

private:
  bool WaitUntil(const std::function<bool(const std::string&)>& matches,
                 std::chrono::milliseconds timeout);
  // Reads datagrams until one arrives or the timeout passes.
  void ReadSome(std::chrono::milliseconds timeout);

  testsupport::TTempDir Dir;
  std::string Path;
  testsupport::TFd Socket;
  std::vector<std::string> Assignments;
  std::size_t Next = 0;
};

} // namespace servicetest
