// A virtual X display (Xvfb) with a real tray host (trayer) on it, and what
// the tests do there: list windows, move and click the mouse, press keys and
// take screenshots, all through the command-line tools a person would use.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace traytest {

using namespace std::chrono_literals;
using testsupport::RunCommand;
using testsupport::TCommandResult;
using testsupport::TProcess;
using testsupport::WithEnvironment;

// How long one command-line tool may take.
inline constexpr auto ToolTimeout = 10s;

struct TRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  int CenterX() const { return X + Width / 2; }
  int CenterY() const { return Y + Height / 2; }
  int Bottom() const { return Y + Height; }
  int Right() const { return X + Width; }
};

using TWindowId = std::uint32_t;

struct TWindow {
  TWindowId Id = 0;
  TWindowId Parent = 0;
  std::string Name;
  std::string Instance; // WM_CLASS, first part
  std::string Class;    // WM_CLASS, second part
  TRect Area;           // absolute, on the screen
};

struct TWindowState {
  bool Viewable = false;
  bool OverrideRedirect = false;
};

class TDesktop {
public:
  static constexpr int ScreenWidth = 640;
  static constexpr int ScreenHeight = 480;

  // Starts the X server on a free display and the tray host on it; logs go
  // to logDir. Throws std::runtime_error saying what could not be started.
  explicit TDesktop(const std::filesystem::path& logDir);
  ~TDesktop();
  TDesktop(const TDesktop&) = delete;
  TDesktop& operator=(const TDesktop&) = delete;

  const std::string& Display() const { return DisplayName; }
  // What a program started on this display needs in its environment.
  std::vector<std::string> Environment() const;

  // Starts a tray host and waits until its panel is there; throws when not.
  void StartTrayHost();
  // Kills the tray host (SIGKILL, by its pid) and waits until its panel is gone.
  void KillTrayHost();
  // The tray host's panel, into which icons are embedded.
  std::optional<TWindow> TrayPanel();

  // Every window on the display, parents before children.
  std::vector<TWindow> Windows();
  TWindowState State(TWindowId id);

  void MoveMouse(int x, int y);
  void Click(int button, int count = 1);
  void Key(const std::string& keys);
  // A picture of the whole screen.
  void Screenshot(const std::filesystem::path& path);

  // A tool run against this display; throws when it fails or hangs.
  std::string Tool(const std::vector<std::string>& argv);
  // The display going away, as at the end of a desktop session.
  void StopXServer();

private:
  // The text of `xwininfo -root -tree`, walked again while windows come and go.
  std::string WindowTree();
  void StartXServer();
  bool TryDisplay(int number);

  std::filesystem::path LogDir;
  testsupport::TTempDir RuntimeDir;
  std::string DisplayName;
  std::unique_ptr<TProcess> XServer;
  std::unique_ptr<TProcess> TrayHost;
  int TrayHostStarts = 0;
};

} // namespace traytest
