// Shared by the tray program's tests: each case gets its own virtual display
// with a tray host, starts ZorvikSrv on it and drives it with the mouse as a
// person would. Screenshots of every step stay in the build tree, under
// tests/tray/artifacts/<case>/, with the logs of the display, the tray host
// and the program.
#pragma once

#include "tests/support/Frames.h"
#include "tests/support/Registration.h"
#include "tests/support/TClient.h"
#include "tests/support/TNode.h"
#include "tests/tray/Desktop.h"
#include "tests/tray/Ocr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace traytest {

using namespace testsupport;
using namespace std::chrono_literals;

inline constexpr std::string_view Tooltip = "Zorvik Server v.03";
inline constexpr std::string_view ServerItem = "Zorvik server v.0.03";
inline constexpr std::string_view ShutDownItem = "Shut down server";
// The computer the program runs as, and so its identity.
inline constexpr const char* ComputerName = "TRAYNODE";
inline constexpr const char* ComputerAddress = "198.51.100.77";

// What the program's environment needs for its sanitizer reports to be
// ours only.
std::vector<std::string> SanitizerEnvironment();

// A menu of two items is taller than any one-line tooltip.
inline constexpr int MinMenuHeight = 30;

struct TMenu {
  TWindow Window;
  std::vector<TTextLine> Lines;
  std::filesystem::path Screenshot;
  int ClickX = 0, ClickY = 0; // where the right click was
};

class TrayTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program with that configuration and waits until readyPort
  // accepts connections.
  // iniName: where beside the program the ini goes; a name with a folder in
  // it leaves a directory where the program looks for its ini.
  void StartProgram(const TNodeConfig& config, int readyPort,
                    const std::string& iniName = "ZorvikSrv.ini");
  void StartProgram(const TNodeConfig& config) { StartProgram(config, config.ClientPort); }

  // A screenshot of the whole screen, numbered in the order of the steps.
  std::filesystem::path Shot(const std::string& step);

  // The program's icon window, once it is embedded in the tray host's panel.
  std::optional<TWindow> WaitForDockedIcon(std::chrono::milliseconds timeout = 10s);
  bool WaitUntilNotDocked(std::chrono::milliseconds timeout = 10s);
  // The program's top-level windows that are on screen: the popups (menu,
  // tooltip) or the others (error boxes).
  std::vector<TWindow> ShownWindows(bool popups);
  std::vector<TWindow> ErrorBoxes() { return ShownWindows(false); }
  // Waits for that many error boxes, then a little longer for any more.
  std::vector<TWindow> WaitForErrorBoxes(std::size_t count,
                                         std::chrono::milliseconds timeout = 10s);

  // Hovers over the icon and reads the tooltip that shows; empty when none.
  std::string ReadTooltip(const TWindow& icon);
  // Right-clicks the icon and reads the menu that opens.
  std::optional<TMenu> OpenMenu(const TWindow& icon);
  // Opens the menu and clicks its last item, "Shut down server".
  void ShutDownFromTheMenu(const TWindow& icon);
  // Exactly one error box is shown, and its text holds the message.
  void ExpectOneErrorBox(const std::string& message);
  // Clicks the middle of a line of text read off the screen.
  void ClickOn(const TTextLine& line);
  // Clicks a button or item whose text is that word.
  bool ClickWord(const TWindow& window, std::string_view word, const std::string& step);
  std::vector<TTextLine> ReadWindow(const TWindow& window, const std::string& step);

  // The program's exit, which must be clean and free of sanitizer reports.
  void ExpectCleanExit(std::chrono::milliseconds timeout = 10s);

  // A client that has registered its name and seen its own frame come back.
  TClient Registered(int port, std::string_view name);
  // Sends a frame from one client to another and checks that it arrives.
  void ExpectDelivery(TClient& from, std::string_view sender, TClient& to,
                      std::string_view recipient, std::string_view body);

  std::filesystem::path Artifacts;
  std::unique_ptr<TDesktop> Desktop;
  std::unique_ptr<TTempDir> NameFiles;
  std::unique_ptr<TNode> Program;

  // A popup that was not among those before; menus are at least minHeight tall.
  std::optional<TWindow> WaitForPopup(const std::vector<TWindow>& before, int minHeight,
                                      std::chrono::milliseconds timeout);

private:
  std::vector<std::string> ProgramEnvironment() const;
  std::vector<std::string> OwnComputer();
  int Steps = 0;
  std::filesystem::path LastShot;
};

} // namespace traytest
