#include "tests/service/Command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace servicetest {
namespace {

using TClock = std::chrono::steady_clock;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TSpawnActions {
public:
  TSpawnActions() { posix_spawn_file_actions_init(&Actions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&Actions); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
  void Open(int fd, const std::string& path, int flags) {
    posix_spawn_file_actions_addopen(&Actions, fd, path.c_str(), flags, 0644);
  }
  const posix_spawn_file_actions_t* Get() const { return &Actions; }

private:
  posix_spawn_file_actions_t Actions{};
};

testsupport::TExit ExitOf(int status) {
  testsupport::TExit exit;
  if (WIFEXITED(status)) exit.Code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.Signal = WTERMSIG(status);
  return exit;
}

// The status once it ended, or -1 at the deadline.
int WaitUntil(pid_t pid, TClock::time_point deadline) {
  int status = 0;
  while (TClock::now() < deadline) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

} // namespace

TCommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  const testsupport::TTempDir dir("zorvik-command-");
  const std::string out = (dir.Path() / "stdout.txt").string();
  const std::string err = (dir.Path() / "stderr.txt").string();
  TSpawnActions actions;
  actions.Open(0, "/dev/null", O_RDONLY);
  actions.Open(1, out, O_WRONLY | O_CREAT | O_TRUNC);
  actions.Open(2, err, O_WRONLY | O_CREAT | O_TRUNC);
  std::vector<std::string> strings = argv;
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);

  pid_t pid = -1;
  if (const int rc =
          ::posix_spawnp(&pid, pointers[0], actions.Get(), nullptr, pointers.data(), environ);
      rc != 0) {
    throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(rc));
  }
  TCommandResult result;
  int status = WaitUntil(pid, TClock::now() + timeout);
  if (status == -1) {
    result.TimedOut = true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  result.Exit = ExitOf(status);
  result.Stdout = ReadFile(out);
  result.Stderr = ReadFile(err);
  return result;
}

} // namespace servicetest
