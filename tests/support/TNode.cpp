#include "tests/support/TNode.h"

#include "tests/support/Fd.h"
#include "tests/support/Ports.h"
#include "tests/support/TClient.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifndef ZORVIK_CONSOLE_PATH
#error "ZORVIK_CONSOLE_PATH must name the console program"
#endif

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto PollInterval = 10ms;
// A launched console may first start a runtime of its own (Wine: a prefix
// copy and its wineserver), on a machine busy with other tests.
constexpr auto LaunchedReadyTimeout = 60s;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TFd OpenForChild(const fs::path& path, int flags) {
  TFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd.Valid()) throw std::runtime_error(ErrnoText("open " + path.string()));
  return fd;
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

// In the child between fork and exec: only async-signal-safe calls. Reports
// errno through the pipe when exec fails.
[[noreturn]] void RunChild(pid_t parent, const char* file, char* const* argv, char* const* envp,
                           bool searchPath, const char* workingDirectory, int in, int out, int err,
                           int report) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
      ::chdir(workingDirectory) != 0) {
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
    ::_exit(127);
  }
  if (searchPath) {
    ::execvpe(file, argv, envp);
  } else {
    ::execve(file, argv, envp);
  }
  const int error = errno;
  [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// Single-quoted for sh.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}
} // namespace

std::vector<std::string> OwnComputerWrapper(const std::string& name, const std::string& address,
                                            const fs::path& dir) {
  const fs::path hosts = dir / "hosts";
  const fs::path nsswitch = dir / "nsswitch.conf";
  WriteFile(hosts, "127.0.0.1 localhost\n" + address + " " + name + "\n");
  WriteFile(nsswitch, "hosts: files\n");
  const std::string script = "hostname " + Quoted(name) + " && mount --bind " +
                             Quoted(hosts.string()) + " /etc/hosts && mount --bind " +
                             Quoted(nsswitch.string()) +
                             " /etc/nsswitch.conf && exec \"$0\" \"$@\"";
  return {"unshare", "--uts", "--mount", "sh", "-c", script};
}

std::string ConsolePath() {
  const char* chosen = std::getenv("ZORVIK_TEST_CONSOLE");
  return chosen != nullptr && *chosen != '\0' ? chosen : ZORVIK_CONSOLE_PATH;
}

std::vector<std::string> ConsoleLauncher() {
  const char* launcher = std::getenv("ZORVIK_TEST_LAUNCHER");
  if (launcher == nullptr || *launcher == '\0') return {};
  return {launcher};
}

std::string SanitizerReport(const std::string& stderrText) {
  for (const char* marker : {"Sanitizer", "runtime error:"}) {
    if (stderrText.find(marker) != std::string::npos) return stderrText;
  }
  return "";
}

TTempDir::TTempDir(const std::string& prefix) {
  const char* root = std::getenv("TMPDIR");
  std::string pattern = (root != nullptr && *root != '\0' ? std::string(root) : "/tmp");
  pattern += "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(ErrnoText("mkdtemp"));
  DirPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  fs::remove_all(DirPath, ignored);
}

TNodeConfig TNodeConfig::WithFreePorts() {
  const std::vector<int> ports = FreeTcpPorts(2);
  TNodeConfig config;
  config.ClientPort = ports[0];
  config.ServerPort = ports[1];
  return config;
}

std::string TNodeConfig::IniText() const {
  std::ostringstream text;
  text << "[Connection]\n"
       << "ClientPort=" << ClientPort << "\n"
       << "ServerPort=" << ServerPort << "\n"
       << "ServerPassword=" << ServerPassword << "\n"
       << "[General]\n"
       << "ServerCount=" << Peers.size() << "\n";
  for (std::size_t i = 0; i < Peers.size(); ++i) {
    text << "[Server" << i + 1 << "]\n"
         << "IP=" << Peers[i].IP << "\n"
         << "Port=" << Peers[i].Port << "\n"
         << "Password=" << Peers[i].Password << "\n";
  }
  text << ExtraText;
  return text.str();
}

std::string TExit::Describe() const {
  if (Signal != 0)
    return "killed by signal " + std::to_string(Signal) + " (" + strsignal(Signal) + ")";
  return "exit status " + std::to_string(Code);
}

namespace {
TNodeOptions ConsoleOptions(const TNodeConfig& config) {
  TNodeOptions options;
  options.Ini = config.IniText();
  options.ReadyPort = config.ClientPort;
  return options;
}
} // namespace

TNode::TNode(const TNodeConfig& config) : TNode(ConsoleOptions(config)) { NodeConfig = config; }

TNode::TNode(TNodeOptions options) : NodeDir("zorvik-node-") {
  const fs::path program =
      options.Program.empty() ? fs::path(ConsolePath()) : fs::path(options.Program);
  ProgramCopy = Dir() / program.filename();
  fs::copy_file(program, ProgramCopy);
  fs::permissions(ProgramCopy, fs::perms::owner_all, fs::perm_options::add);
  if (options.Ini) {
    // A name with a folder in it makes the folder: "ZorvikSrv.ini/x" leaves
    // a directory where the program looks for its ini.
    fs::create_directories((Dir() / options.IniName).parent_path());
    WriteFile(Dir() / options.IniName, *options.Ini);
  }
  if (options.Wrapper.empty() && options.OwnComputer)
    options.Wrapper = OwnComputerWrapper(DefaultComputerName, DefaultComputerAddress, Dir());
  if (const std::vector<std::string> launcher = ConsoleLauncher();
      options.Program.empty() && !launcher.empty()) {
    options.Wrapper.insert(options.Wrapper.end(), launcher.begin(), launcher.end());
    options.ReadyTimeout =
        std::max<std::chrono::milliseconds>(options.ReadyTimeout, LaunchedReadyTimeout);
  }
  Launch(options);
  IsReady = options.ReadyPort == 0 ? Running() : WaitReady(options.ReadyPort, options.ReadyTimeout);
}

TNode::~TNode() {
  if (ChildPid > 0 && !Exit) Kill();
}

void TNode::Launch(const TNodeOptions& options) {
  std::vector<std::string> args = options.Wrapper;
  args.push_back(ProgramCopy.string());
  args.insert(args.end(), options.Arguments.begin(), options.Arguments.end());
  std::vector<std::string> env = WithEnvironment(options.Environment);
  const std::vector<char*> argv = PointerArray(args);
  const std::vector<char*> envp = PointerArray(env);
  const std::string workingDirectory =
      options.WorkingDirectory.empty() ? Dir().string() : options.WorkingDirectory.string();
  const TFd in = OpenForChild("/dev/null", O_RDONLY);
  const TFd out = OpenForChild(Dir() / "stdout.txt", O_WRONLY | O_CREAT | O_TRUNC);
  const TFd err = OpenForChild(Dir() / "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("pipe2"));
  TFd reportRead(pipeFds[0]);
  TFd reportWrite(pipeFds[1]);

  const pid_t parent = ::getpid();
  ChildPid = ::fork();
  if (ChildPid < 0) throw std::runtime_error(ErrnoText("fork"));
  if (ChildPid == 0)
    RunChild(parent, argv[0], argv.data(), envp.data(), !options.Wrapper.empty(),
             workingDirectory.c_str(), in.Get(), out.Get(), err.Get(), reportWrite.Get());
  reportWrite.Reset();
  int childErrno = 0;
  ssize_t got;
  do {
    got = ::read(reportRead.Get(), &childErrno, sizeof childErrno);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    Reap(0);
    throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(childErrno));
  }
}

bool TNode::WaitReady(int port, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (Running()) {
    try {
      TClient probe(port, 500ms);
      return true;
    } catch (const std::runtime_error&) {
      // Not listening yet.
    }
    if (TClock::now() >= deadline) return false;
    std::this_thread::sleep_for(PollInterval);
  }
  return false;
}

bool TNode::Reap(int waitFlags) {
  if (Exit) return true;
  if (ChildPid <= 0) return false;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(ChildPid, &status, waitFlags);
  } while (done < 0 && errno == EINTR);
  if (done != ChildPid) return false;
  Exit = ExitFromStatus(status);
  return true;
}

bool TNode::Running() { return ChildPid > 0 && !Reap(WNOHANG); }

std::optional<TExit> TNode::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (!Reap(WNOHANG)) {
    if (TClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(PollInterval);
  }
  return Exit;
}

void TNode::Signal(int signal) {
  if (Running()) ::kill(ChildPid, signal);
}

std::optional<TExit> TNode::Stop(std::chrono::milliseconds timeout) {
  Signal(SIGTERM);
  return WaitExit(timeout);
}

TExit TNode::Kill() {
  Signal(SIGKILL);
  Reap(0);
  return Exit.value_or(TExit{});
}

std::string TNode::Stdout() const { return ReadFile(Dir() / "stdout.txt"); }
std::string TNode::Stderr() const { return ReadFile(Dir() / "stderr.txt"); }

namespace {
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }
} // namespace

std::vector<std::string> WithEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> names;
  for (const std::string& entry : extra) names.push_back(NameOf(entry));
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (std::find(names.begin(), names.end(), NameOf(text)) == names.end()) result.push_back(text);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

} // namespace testsupport
