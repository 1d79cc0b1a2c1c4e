/*
 * Starts child programs by fork and exec and sees to it that they are reaped. RunTool is the
 * blocking way: it drains the output through pipes, then collects the exit status, both under one
 * deadline. TProcess is the background way: output goes to a log file, and Reap records the end of
 * the child so that its pid is not used again. Both go through Spawn, which prepares everything
 * that allocates before the fork.
 */
#include "tests/tray/Process.h"

#include "tests/support/Fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace traytest {
namespace {

using testsupport::TFd;
using TClock = std::chrono::steady_clock;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The pointers refer into the strings passed in, which must stay alive and unchanged while the
// array is used. The closing nullptr is the end mark exec needs.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Where the child's standard descriptors go; -1 leaves one as it is.
struct TChildFds {
  int In = -1, Out = -1, Err = -1, Passed = -1;
};

// In the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunChild(pid_t parent, char* const* argv, char* const* envp, TChildFds fds) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before prctl took effect would send no death signal; the changed parent pid
  // reveals that case.
  if (::getppid() != parent) ::_exit(127);
  // A blocked mask and ignored signals survive exec, so both are reset; otherwise a helper might
  // never react to SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  if (fds.In >= 0) ::dup2(fds.In, 0);
  if (fds.Out >= 0) ::dup2(fds.Out, 1);
  if (fds.Err >= 0) ::dup2(fds.Err, 2);
  if (fds.Passed >= 0) ::dup2(fds.Passed, 3); // dup2 clears close-on-exec
  ::execvpe(argv[0], argv, envp);
  ::_exit(127);
}

pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            TChildFds fds) {
  if (command.empty()) throw std::invalid_argument("no command");
  // Copies, because exec wants mutable char pointers. They are made before the fork, as allocating
  // in the child is not async-signal-safe.
  std::vector<std::string> args = command;
  std::vector<std::string> env = environment;
  const std::vector<char*> argv = PointerArray(args);
  const std::vector<char*> envp = PointerArray(env);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(ErrnoText("fork"));
  if (pid == 0) RunChild(parent, argv.data(), envp.data(), fds);
  return pid;
}

// Close-on-exec keeps the descriptor out of unrelated children; RunChild's dup2 gives the intended
// child its own copy.
TFd OpenFile(const std::filesystem::path& path, int flags) {
  TFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd.Valid()) throw std::runtime_error(ErrnoText("open " + path.string()));
  return fd;
}

std::array<TFd, 2> Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("pipe2"));
  return {TFd(fds[0]), TFd(fds[1])};
}

int MillisecondsLeft(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Reads both pipes until they close or the deadline passes; false at the deadline.
bool Drain(TFd& out, TFd& err, std::string& outText, std::string& errText,
           TClock::time_point deadline) {
  while (out.Valid() || err.Valid()) {
    // Both pipes are polled together: reading one to its end first could block a child that has
    // filled the other.
    std::array<pollfd, 2> entries{pollfd{out.Get(), POLLIN, 0}, pollfd{err.Get(), POLLIN, 0}};
    const int ready = ::poll(entries.data(), entries.size(), MillisecondsLeft(deadline));
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // A hang-up without data also sets revents, so the read below gets 0 and the pipe is closed
      // here.
      if (entries[i].revents == 0) continue;
      TFd& fd = i == 0 ? out : err;
      char chunk[8192];
      const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
      if (got > 0) {
        (i == 0 ? outText : errText).append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fd.Reset();
      }
    }
  }
  return true;
}

// Returns the raw wait status, to be taken apart with the WIF macros. With WNOHANG, -1 also means
// that the child is still running.
int WaitStatus(pid_t pid, int flags) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, flags);
  } while (done < 0 && errno == EINTR);
  return done == pid ? status : -1;
}

} // namespace

std::string TToolResult::Describe() const {
  std::string text = TimedOut ? "timed out" : "exit status " + std::to_string(Code);
  if (!Err.empty()) text += "; stderr: " + Err;
  return text;
}

TToolResult RunTool(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment,
                    std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  const TFd in = OpenFile("/dev/null", O_RDONLY);
  auto [outRead, outWrite] = Pipe();
  auto [errRead, errWrite] = Pipe();
  const pid_t pid = Spawn(argv, environment, {in.Get(), outWrite.Get(), errWrite.Get(), -1});
  // The parent's write ends must go, or the read ends would never see the end of the output.
  outWrite.Reset();
  errWrite.Reset();
  TToolResult result;
  result.TimedOut = !Drain(outRead, errRead, result.Out, result.Err, deadline);
  int status = -1;
  // The pipes closed: the exit follows at once, unless the command hangs on.
  while (!result.TimedOut && (status = WaitStatus(pid, WNOHANG)) == -1) {
    if (TClock::now() >= deadline) result.TimedOut = true;
    std::this_thread::sleep_for(5ms);
  }
  if (result.TimedOut) {
    ::kill(pid, SIGKILL);
    // Reaps the killed child, so no zombie stays behind.
    WaitStatus(pid, 0);
  } else if (WIFEXITED(status)) {
    // A child ended by a signal does not get here and keeps Code at -1.
    result.Code = WEXITSTATUS(status);
  }
  return result;
}

TProcess::TProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::filesystem::path& log,
                   int passFd)
    : LogPath(log) {
  const TFd in = OpenFile("/dev/null", O_RDONLY);
  const TFd out = OpenFile(log, O_WRONLY | O_CREAT | O_TRUNC);
  // Standard output and error share one open file and so one offset; neither overwrites the other.
  // The parent's descriptors close when the constructor returns.
  ChildPid = Spawn(argv, environment, {in.Get(), out.Get(), out.Get(), passFd});
}

TProcess::~TProcess() { End(SIGTERM, 2s); }

bool TProcess::Reap(int flags) {
  // Once reaped, the pid may belong to another process, so it is never waited for again.
  if (Ended) return true;
  if (WaitStatus(ChildPid, flags) == -1) return false;
  Ended = true;
  return true;
}

// Asking also reaps a child that has ended, which is why this is not const.
bool TProcess::Running() { return ChildPid > 0 && !Reap(WNOHANG); }

void TProcess::End(int signal, std::chrono::milliseconds timeout) {
  if (!Running()) return;
  ::kill(ChildPid, signal);
  const auto deadline = TClock::now() + timeout;
  while (!Reap(WNOHANG)) {
    if (TClock::now() >= deadline) {
      ::kill(ChildPid, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block until the child is gone.
      Reap(0);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::string TProcess::Log() const {
  std::ifstream in(LogPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace traytest
