#include "tests/client/ClientProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace clienttest {

TClientProcess::TClientProcess(const std::vector<std::string>& arguments,
                               const std::optional<std::string>& input) {
  const auto inputFile = InputDir.Path() / "stdin";
  std::ofstream(inputFile, std::ios::binary) << input.value_or("");
  TNodeOptions options;
  options.Program = ZORVIK_CLIENT_PATH;
  options.OwnComputer = false;
  options.Wrapper = {"sh", "-c", "exec \"$0\" \"$@\" < \"$ZORVIK_TEST_STDIN\""};
  options.Environment = {"ZORVIK_TEST_STDIN=" + inputFile.string()};
  options.Arguments = arguments;
  Process = std::make_unique<TNode>(options);
}

TExit TClientProcess::Wait(std::chrono::milliseconds timeout) {
  if (const std::optional<TExit> exit = Process->WaitExit(timeout)) return *exit;
  ADD_FAILURE() << "zorvik-client still running after " << timeout.count() << " ms";
  return Process->Kill();
}

bool TClientProcess::WaitWatching(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stderr().find("zorvik-client: watching as ") != std::string::npos) return true;
    if (!Process->Running()) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TClientRun RunClient(const std::vector<std::string>& arguments,
                     const std::optional<std::string>& input) {
  TClientProcess process(arguments, input);
  TClientRun run;
  run.Exit = process.Wait();
  run.Stdout = process.Stdout();
  run.Stderr = process.Stderr();
  return run;
}

} // namespace clienttest
