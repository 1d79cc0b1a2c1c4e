// What the libuv platform tests share: driving the loop for a bounded time,
// free ports, a plain socket as the far end, and a record of reports.
#pragma once

#include "tests/support/Fd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace uvtest {

using namespace std::chrono_literals;

// Runs the loop until done() holds or the limit passes; tells whether done()
// holds.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s);
// Runs the loop for about that long.
void RunFor(std::chrono::milliseconds duration);

// A port that was free on all local addresses a moment ago.
int FreePort();

// A plain socket dialled to 127.0.0.1, read without blocking.
class TPeer {
public:
  // receiveBuffer > 0 shrinks the kernel's receive buffer before connecting.
  explicit TPeer(int port, int receiveBuffer = 0);

  void Send(std::string_view text);
  // Sends what the kernel takes without waiting; the count taken.
  std::size_t TrySend(std::string_view text);
  // Takes in what has arrived so far; true once the other end has closed.
  bool Drain();
  // Waits up to `limit` for bytes (or the end) to arrive, without the loop;
  // true when some are there.
  bool WaitReadable(std::chrono::milliseconds limit) const;
  void Close();
  // The next Close() sends a reset instead of a FIN.
  void ResetOnClose();
  const std::string& Received() const { return Data; }
  // The port this end was given by the kernel.
  int LocalPort() const;

private:
  testsupport::TFd Socket;
  std::string Data;
  bool Ended = false;
};

// Collects what the platform reports as unhandled, instead of printing it.
class TUvTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  std::vector<std::string> Reports;
};

} // namespace uvtest
