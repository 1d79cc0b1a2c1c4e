// The helper programs of the tray tests: the X server, the tray host and the
// command-line tools that drive and read the display. Every child gets SIGKILL
// when the test process dies, and is only ever signalled by its own pid.
#pragma once

#include "tests/support/TNode.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace traytest {

using namespace std::chrono_literals;

using testsupport::WithEnvironment;

struct TToolResult {
  int Code = -1; // exit status; -1 when it was killed or timed out
  bool TimedOut = false;
  std::string Out;
  std::string Err;
  bool Ok() const { return Code == 0; }
  std::string Describe() const;
};

// Runs a command to its end and collects its output; a command still running
// at the timeout is killed.
TToolResult RunTool(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment,
                    std::chrono::milliseconds timeout = 10s);

// A program left running in the background, its output going to a log file.
// When passFd is given, the child gets that descriptor as its fd 3.
class TProcess {
public:
  TProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
           const std::filesystem::path& log, int passFd = -1);
  // SIGTERM, then SIGKILL if it does not go at once.
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  pid_t Pid() const { return ChildPid; }
  bool Running();
  // Signals it and waits for it; SIGKILL when it outlives the timeout.
  void End(int signal, std::chrono::milliseconds timeout = 3s);
  std::string Log() const;

private:
  bool Reap(int flags);

  pid_t ChildPid = -1;
  bool Ended = false;
  std::filesystem::path LogPath;
};

} // namespace traytest
