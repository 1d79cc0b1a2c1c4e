#include "tests/tray/Desktop.h"

#include "tests/support/Fd.h"
#include "tests/support/System.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace traytest {
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto StartTimeout = 10s;
constexpr auto PollInterval = 50ms;
constexpr int DisplaysToTry = 40;

// Everything the tests run on the display; a missing one fails the test here,
// by name, rather than later and obscurely.
constexpr const char* RequiredTools[] = {"Xvfb",   "trayer",  "xdotool",   "xwininfo",
                                         "import", "convert", "tesseract", "unshare"};

bool InPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

void RequireTools() {
  for (const char* tool : RequiredTools) {
    if (!InPath(tool))
      throw std::runtime_error(std::string("cannot find ") + tool +
                               " in PATH; scripts/install-deps.sh installs it");
  }
}

std::string Hex(TWindowId id) {
  std::ostringstream text;
  text << "0x" << std::hex << id;
  return text.str();
}

// The quoted strings of an xwininfo name or class field, in order.
std::vector<std::string> Quoted(const std::string& text) {
  std::vector<std::string> parts;
  static const std::regex quoted("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted);
       it != std::sregex_iterator(); ++it)
    parts.push_back((*it)[1]);
  return parts;
}

// One window line of `xwininfo -root -tree`:
//      0x400006 "ZorvikSrv": ("ZorvikSrv" "ZorvikSrv")  22x24+0+0  +1+455
std::optional<std::pair<std::size_t, TWindow>> ParseTreeLine(const std::string& line) {
  static const std::regex pattern(
      R"(^( *)0x([0-9a-f]+) (.*): \((.*)\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+)\s*$)");
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) return std::nullopt;
  TWindow window;
  window.Id = static_cast<TWindowId>(std::stoul(match[2], nullptr, 16));
  const std::vector<std::string> name = Quoted(match[3]);
  if (!name.empty()) window.Name = name.front();
  const std::vector<std::string> classes = Quoted(match[4]);
  if (classes.size() == 2) {
    window.Instance = classes[0];
    window.Class = classes[1];
  }
  window.Area = {std::stoi(match[7]), std::stoi(match[8]), std::stoi(match[5]),
                 std::stoi(match[6])};
  return std::make_pair(match[1].length(), window);
}

} // namespace

TDesktop::TDesktop(const fs::path& logDir) : LogDir(logDir), RuntimeDir("zorvik-tray-runtime-") {
  RequireTools();
  StartXServer();
  StartTrayHost();
}

TDesktop::~TDesktop() = default;

std::vector<std::string> TDesktop::Environment() const {
  return {"DISPLAY=" + DisplayName, "XDG_RUNTIME_DIR=" + RuntimeDir.Path().string(),
          "QT_QPA_PLATFORM=xcb", "OMP_THREAD_LIMIT=1"};
}

void TDesktop::StartXServer() {
  // Spread over many numbers, so that parallel runs rarely pick the same.
  const int first = 100 + static_cast<int>(::getpid() % 800);
  for (int n = first; n < first + DisplaysToTry; ++n) {
    if (TryDisplay(n)) return;
  }
  throw std::runtime_error("Xvfb could not start on any display from :" + std::to_string(first) +
                           " to :" + std::to_string(first + DisplaysToTry - 1) +
                           "; its last log says: " + (XServer ? XServer->Log() : ""));
}

// Starts Xvfb on display n unless another server has it; true once it is
// ready, which Xvfb tells by writing the number to fd 3. Without -noreset it
// starts afresh whenever its last client leaves, and a client connecting just
// then is refused: trayer was, now and then, at its start.
bool TDesktop::TryDisplay(int n) {
  const std::string number = std::to_string(n);
  if (fs::exists("/tmp/.X11-unix/X" + number) || fs::exists("/tmp/.X" + number + "-lock"))
    return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(testsupport::ErrnoText("pipe2"));
  const testsupport::TFd readEnd(fds[0]);
  testsupport::TFd writeEnd(fds[1]);
  DisplayName = ":" + number;
  XServer = std::make_unique<TProcess>(
      std::vector<std::string>{"Xvfb", DisplayName, "-screen", "0",
                               std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) +
                                   "x24",
                               "-nolisten", "tcp", "-noreset", "-displayfd", "3"},
      WithEnvironment({}), LogDir / ("Xvfb-" + number + ".log"), writeEnd.Get());
  writeEnd.Reset();
  std::string told;
  const auto deadline = TClock::now() + StartTimeout;
  while (told.find('\n') == std::string::npos) {
    pollfd entry{readEnd.Get(), POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0)
      throw std::runtime_error("Xvfb on " + DisplayName + " was not ready in time");
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[32];
    const ssize_t got = ::read(readEnd.Get(), chunk, sizeof chunk);
    if (got <= 0) break; // it ended without getting ready: the display is taken
    told.append(chunk, static_cast<std::size_t>(got));
  }
  if (told.find('\n') != std::string::npos && XServer->Running()) {
    if (told != number + "\n")
      throw std::runtime_error("Xvfb was asked for " + DisplayName + " but says " + told);
    return true;
  }
  XServer->End(SIGTERM);
  return false;
}

void TDesktop::StartTrayHost() {
  TrayHost = std::make_unique<TProcess>(
      std::vector<std::string>{"trayer", "--SetDockType", "true", "--edge", "bottom", "--align",
                               "left", "--height", "26"},
      WithEnvironment(Environment()),
      LogDir / ("trayer-" + std::to_string(++TrayHostStarts) + ".log"));
  const auto deadline = TClock::now() + StartTimeout;
  while (!TrayPanel()) {
    if (!TrayHost->Running())
      throw std::runtime_error("trayer ended at start on " + DisplayName + ": " + TrayHost->Log() +
                               (XServer->Running() ? "" : "; Xvfb had ended: ") +
                               (XServer->Running() ? "" : XServer->Log()));
    if (TClock::now() >= deadline)
      throw std::runtime_error("trayer showed no panel on " + DisplayName +
                               " in time: " + TrayHost->Log());
    std::this_thread::sleep_for(PollInterval);
  }
}

void TDesktop::KillTrayHost() {
  if (TrayHost) TrayHost->End(SIGKILL);
  TrayHost.reset();
  const auto deadline = TClock::now() + StartTimeout;
  while (TrayPanel()) {
    if (TClock::now() >= deadline) throw std::runtime_error("the tray panel outlived trayer");
    std::this_thread::sleep_for(PollInterval);
  }
}

std::optional<TWindow> TDesktop::TrayPanel() {
  for (const TWindow& window : Windows()) {
    if (window.Instance == "panel" && window.Class == "trayer" && State(window.Id).Viewable)
      return window;
  }
  return std::nullopt;
}

// xwininfo walks the tree one window at a time, so a window that goes
// during the walk (a tray host ending or starting) fails it with "Bad
// Window" or "Bad Drawable": the tree changed, and a new walk sees it as
// it is now. Any other failure, or a tree that never holds still, throws.
std::string TDesktop::WindowTree() {
  constexpr int Walks = 20;
  const std::vector<std::string> argv = {"xwininfo", "-root", "-tree"};
  for (int walk = 1;; ++walk) {
    const TCommandResult result = RunCommand(argv, WithEnvironment(Environment()), ToolTimeout);
    if (result.Ok()) return result.Stdout;
    const bool changed = result.Stderr.find("Bad Window") != std::string::npos ||
                         result.Stderr.find("Bad Drawable") != std::string::npos;
    if (!changed || walk == Walks)
      throw std::runtime_error("xwininfo on " + DisplayName + ": " + result.Describe());
  }
}

std::vector<TWindow> TDesktop::Windows() {
  std::istringstream lines(WindowTree());
  static const std::regex rootLine(R"(^\s*Root window id: 0x([0-9a-f]+))");
  std::vector<TWindow> windows;
  // The window last seen at each indentation, for the parents of the next ones.
  std::vector<std::pair<std::size_t, TWindowId>> ancestors;
  TWindowId root = 0;
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, rootLine))
      root = static_cast<TWindowId>(std::stoul(match[1], nullptr, 16));
    auto parsed = ParseTreeLine(line);
    if (!parsed) continue;
    auto& [indent, window] = *parsed;
    while (!ancestors.empty() && ancestors.back().first >= indent) ancestors.pop_back();
    window.Parent = ancestors.empty() ? root : ancestors.back().second;
    ancestors.emplace_back(indent, window.Id);
    windows.push_back(window);
  }
  return windows;
}

TWindowState TDesktop::State(TWindowId id) {
  const TCommandResult info =
      RunCommand({"xwininfo", "-id", Hex(id)}, WithEnvironment(Environment()), ToolTimeout);
  TWindowState state;
  // A window that went meanwhile is no longer viewable.
  if (!info.Ok()) return state;
  state.Viewable = info.Stdout.find("Map State: IsViewable") != std::string::npos;
  state.OverrideRedirect = info.Stdout.find("Override Redirect State: yes") != std::string::npos;
  return state;
}

void TDesktop::MoveMouse(int x, int y) {
  // No --sync: it waits forever when the pointer is already there. The move
  // is done before the tool ends, since closing its display syncs.
  Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
}

void TDesktop::Click(int button, int count) {
  Tool({"xdotool", "click", "--repeat", std::to_string(count), "--delay", "80",
        std::to_string(button)});
}

void TDesktop::Key(const std::string& keys) { Tool({"xdotool", "key", keys}); }

void TDesktop::Screenshot(const fs::path& path) {
  Tool({"import", "-silent", "-window", "root", path.string()});
}

std::string TDesktop::Tool(const std::vector<std::string>& argv) {
  const TCommandResult result = RunCommand(argv, WithEnvironment(Environment()), ToolTimeout);
  if (!result.Ok())
    throw std::runtime_error(argv.front() + " on " + DisplayName + ": " + result.Describe());
  return result.Stdout;
}

void TDesktop::StopXServer() {
  TrayHost.reset();
  XServer.reset();
}

} // namespace traytest
