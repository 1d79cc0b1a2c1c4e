#include "tests/support/Process.h"

#include "tests/support/Fd.h"
#include "tests/support/System.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto ReapInterval = 5ms;

// The descriptors a child starts with, as its fds 0 to 3; -1: none.
using TChildFds = std::array<int, 4>;

TFd Open(const fs::path& path, int flags) {
  TFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd.Valid()) throw std::runtime_error(ErrnoText("open " + path.string()));
  return fd;
}

TFd OpenOutput(const fs::path& path) {
  return Open(path.empty() ? fs::path("/dev/null") : path, O_WRONLY | O_CREAT | O_TRUNC);
}

std::array<TFd, 2> Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("pipe2"));
  return {TFd(fds[0]), TFd(fds[1])};
}

// argv or envp for exec: pointers into strings that outlive the call.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

TExit ExitFromStatus(int status) {
  TExit exit;
  if (WIFEXITED(status)) exit.Code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.Signal = WTERMSIG(status);
  return exit;
}

// The steps below run in the child between fork and exec: async-signal-safe
// calls only.

[[noreturn]] void Fail(int report) {
  const int error = errno;
  [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// dup2 clears close-on-exec, but does nothing when the descriptor is
// already in place.
bool Become(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// Reports errno through the pipe when it cannot go on.
[[noreturn]] void RunChild(pid_t parent, char* const* argv, char* const* envp,
                           const char* workingDirectory, TChildFds fds, int report) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  for (int target = 0; target < static_cast<int>(fds.size()); ++target) {
    const int fd = fds[static_cast<std::size_t>(target)];
    if (fd >= 0 && !Become(fd, target)) Fail(report);
  }
  if (workingDirectory != nullptr && ::chdir(workingDirectory) != 0) Fail(report);
  ::execvpe(argv[0], argv, envp);
  Fail(report);
}

int WaitStatus(pid_t pid, int waitFlags) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, waitFlags);
  } while (done < 0 && errno == EINTR);
  return done == pid ? status : -1;
}

// The errno the child reported, or 0 once exec closed the pipe.
int ReportedError(const TFd& report) {
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report.Get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got > 0 ? error : 0;
}

pid_t Spawn(const TLaunch& launch) {
  if (launch.Argv.empty()) throw std::invalid_argument("no program to start");
  std::vector<std::string> args = launch.Argv;
  std::vector<std::string> env = launch.Environment;
  const std::vector<char*> argv = PointerArray(args);
  const std::vector<char*> envp = PointerArray(env);
  const std::string workingDirectory = launch.WorkingDirectory.string();
  const TFd in = Open("/dev/null", O_RDONLY);
  const TFd out = OpenOutput(launch.Stdout);
  const TFd err = launch.Stderr == launch.Stdout ? TFd() : OpenOutput(launch.Stderr);
  const TChildFds fds{in.Get(), out.Get(), err.Valid() ? err.Get() : out.Get(), launch.Passed};
  auto [reportRead, reportWrite] = Pipe();

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(ErrnoText("fork"));
  if (pid == 0)
    RunChild(parent, argv.data(), envp.data(),
             workingDirectory.empty() ? nullptr : workingDirectory.c_str(), fds, reportWrite.Get());
  reportWrite.Reset();
  if (const int error = ReportedError(reportRead); error != 0) {
    WaitStatus(pid, 0);
    throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(error));
  }
  return pid;
}

} // namespace

std::vector<std::string> WithEnvironment(const std::vector<std::string>& extra) {
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> names;
  for (const std::string& entry : extra) names.push_back(nameOf(entry));
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (std::find(names.begin(), names.end(), nameOf(text)) == names.end()) result.push_back(text);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

std::string TExit::Describe() const {
  if (Signal != 0)
    return "killed by signal " + std::to_string(Signal) + " (" + strsignal(Signal) + ")";
  return "exit status " + std::to_string(Code);
}

TChild::TChild(const TLaunch& launch) : ChildPid(Spawn(launch)) {}

TChild::~TChild() {
  if (!Exit) Kill();
}

bool TChild::Reap(int waitFlags) {
  if (Exit) return true;
  const int status = WaitStatus(ChildPid, waitFlags);
  if (status == -1) return false;
  Exit = ExitFromStatus(status);
  return true;
}

bool TChild::Running() { return !Reap(WNOHANG); }

std::optional<TExit> TChild::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (!Reap(WNOHANG)) {
    if (TClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(ReapInterval);
  }
  return Exit;
}

void TChild::Signal(int signal) {
  if (Running()) ::kill(ChildPid, signal);
}

TExit TChild::Kill() {
  Signal(SIGKILL);
  Reap(0);
  return Exit.value_or(TExit{});
}

TExit TChild::End(int signal, std::chrono::milliseconds timeout) {
  Signal(signal);
  if (const std::optional<TExit> exit = WaitExit(timeout)) return *exit;
  return Kill();
}

TProcess::TProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const fs::path& log, int passFd)
    : LogPath(log), Child({.Argv = argv,
                           .Environment = environment,
                           .Stdout = log,
                           .Stderr = log,
                           .Passed = passFd}) {}

TProcess::~TProcess() { End(SIGTERM, 2s); }

std::string TProcess::Log() const { return ReadFile(LogPath); }

std::string TCommandResult::Describe() const {
  std::string text = TimedOut ? "timed out" : Exit.Describe();
  if (!Stderr.empty()) text += "; stderr: " + Stderr;
  return text;
}

TCommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  return RunCommand(argv, WithEnvironment({}), timeout);
}

TCommandResult RunCommand(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment,
                          std::chrono::milliseconds timeout) {
  const TTempDir dir("zorvik-command-");
  TCommandResult result;
  {
    TChild child({.Argv = argv,
                  .Environment = environment,
                  .Stdout = dir.Path() / "stdout.txt",
                  .Stderr = dir.Path() / "stderr.txt"});
    const std::optional<TExit> exit = child.WaitExit(timeout);
    result.TimedOut = !exit.has_value();
    result.Exit = exit ? *exit : child.Kill();
  }
  result.Stdout = ReadFile(dir.Path() / "stdout.txt");
  result.Stderr = ReadFile(dir.Path() / "stderr.txt");
  return result;
}

} // namespace testsupport
