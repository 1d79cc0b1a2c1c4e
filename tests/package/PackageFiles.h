// Shared by the install and package tests: the lines of a text, a command's
// output, and the support's files and commands by their short names.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/System.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace packagetest {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::TCommandResult;
using namespace std::chrono_literals;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The command's standard output; a failure when it did not end cleanly.
inline std::string Output(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = 60s) {
  const TCommandResult result = RunCommand(argv, timeout);
  EXPECT_TRUE(result.Exit.Clean()) << argv.front() << ": " << result.Exit.Describe() << "\n"
                                   << result.Stderr;
  return result.Stdout;
}

} // namespace packagetest
