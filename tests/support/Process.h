// Starting programs for tests, in one place: one that runs beside the test
// (TChild, TProcess), or a command run to its end (RunCommand). Every child
// gets SIGKILL when the thread that started it ends, starts with every signal
// at its default and none blocked, reads its standard input from /dev/null,
// and is only ever signalled by its own pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// This process's environment, with the extra NAME=VALUE entries replacing
// any of the same name.
std::vector<std::string> WithEnvironment(const std::vector<std::string>& extra);

struct TExit {
  int Code = -1;  // the exit status, when it exited
  int Signal = 0; // the signal that ended it, when one did
  bool Clean() const { return Signal == 0 && Code == 0; }
  std::string Describe() const;
};

// What a child is started with.
struct TLaunch {
  // argv[0] is looked for on PATH unless it holds a '/'.
  std::vector<std::string> Argv;
  // The child's whole environment.
  std::vector<std::string> Environment = WithEnvironment({});
  // Empty: this process's.
  std::filesystem::path WorkingDirectory{};
  // Files made afresh for its standard output and error; empty: /dev/null.
  // One path for both makes one log of the two.
  std::filesystem::path Stdout{};
  std::filesystem::path Stderr{};
  // A descriptor of this process's that the child gets as its fd 3; -1: none.
  int Passed = -1;
};

// A started program. Killed with SIGKILL, and reaped, when its owner goes
// while it runs.
class TChild {
public:
  // Throws std::runtime_error, saying why, when it cannot be started.
  explicit TChild(const TLaunch& launch);
  ~TChild();
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  pid_t Pid() const { return ChildPid; }
  bool Running();
  // The exit once it came, or none at the timeout.
  std::optional<TExit> WaitExit(std::chrono::milliseconds timeout);
  // Only while it runs: a pid that was reaped may already be another's.
  void Signal(int signal);
  // SIGKILL and wait.
  TExit Kill();
  // The signal, then WaitExit; SIGKILL when it outlives the timeout.
  TExit End(int signal, std::chrono::milliseconds timeout);

private:
  bool Reap(int waitFlags);

  pid_t ChildPid = -1;
  std::optional<TExit> Exit;
};

// A helper program left running in the background (a display server, a tray
// host), its standard output and error going to one log file. Its owner's end
// asks it to go with SIGTERM and kills it when it has not gone within 2 s.
class TProcess {
public:
  // passFd, when given, becomes the child's fd 3.
  TProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
           const std::filesystem::path& log, int passFd = -1);
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  pid_t Pid() const { return Child.Pid(); }
  bool Running() { return Child.Running(); }
  // Signals it and waits for it; SIGKILL when it outlives the timeout.
  void End(int signal, std::chrono::milliseconds timeout = 3s) { Child.End(signal, timeout); }
  std::string Log() const;

private:
  std::filesystem::path LogPath;
  TChild Child;
};

struct TCommandResult {
  TExit Exit; // killed with SIGKILL when it ran past the timeout
  bool TimedOut = false;
  std::string Stdout;
  std::string Stderr;
  bool Ok() const { return Exit.Clean(); }
  // How it ended, and its stderr, for failure messages.
  std::string Describe() const;
};

// Runs a command to its end, with this process's environment or the one
// given, and captures its output. Throws std::runtime_error when it cannot be
// started at all.
TCommandResult RunCommand(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = 30s);
TCommandResult RunCommand(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment,
                          std::chrono::milliseconds timeout);

} // namespace testsupport
