// Shared by the install and package tests: reading files and running
// commands.
#pragma once

#include "tests/service/Command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace packagetest {

namespace fs = std::filesystem;
using servicetest::RunCommand;
using servicetest::TCommandResult;
using namespace std::chrono_literals;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
