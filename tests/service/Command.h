// Runs a command (found on PATH) to its end, with its output captured.
#pragma once

#include "tests/support/TNode.h"

#include <chrono>
#include <string>
#include <vector>

namespace servicetest {

using namespace std::chrono_literals;

struct TCommandResult {
  testsupport::TExit Exit; // killed with SIGKILL when it ran past the timeout
  bool TimedOut = false;
  std::string Stdout;
  std::string Stderr;
};

// Throws std::runtime_error when it cannot be started at all.
TCommandResult RunCommand(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = 30s);

} // namespace servicetest
