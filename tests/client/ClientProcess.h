// Runs the real zorvik-client (as this build made it) with arguments and,
// when given, a standard input, with its output captured.
#pragma once

#include "tests/support/TNode.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clienttest {

using namespace testsupport;

class TClientProcess {
public:
  explicit TClientProcess(const std::vector<std::string>& arguments,
                          const std::optional<std::string>& input = std::nullopt);

  // The exit, or a failure and SIGKILL when it is still running then.
  TExit Wait(std::chrono::milliseconds timeout = 15s);
  // A watch says on stderr once its name is its own; false when that did not
  // come in time (or the program ended first).
  bool WaitWatching(std::chrono::milliseconds timeout = 10s);
  bool Running() { return Process->Running(); }
  std::string Stdout() const { return Process->Stdout(); }
  std::string Stderr() const { return Process->Stderr(); }

private:
  TTempDir InputDir{"zorvik-client-input-"};
  std::unique_ptr<TNode> Process;
};

// Runs it to its end.
struct TClientRun {
  TExit Exit;
  std::string Stdout;
  std::string Stderr;
};
TClientRun RunClient(const std::vector<std::string>& arguments,
                     const std::optional<std::string>& input = std::nullopt);

} // namespace clienttest
