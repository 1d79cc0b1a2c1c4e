// The tray program's one form: a top-level window that is never shown. It
// holds the notification-area icon with its menu, runs the libuv loop on its
// thread and starts and stops the relay node.
#pragma once

#include "tray/win32/LoopBridge.h"
#include "tray/win32/TrayIcon.h"
#include "tray/win32/Win32Handles.h"

#include <windows.h>

#include <array>
#include <functional>
#include <memory>

namespace tray::win32 {

class TErrorBoxes;

// The menu's images, 16x16, by index, drawn on the menu's colour.
struct TImageList {
  std::array<TBitmap, 2> Images;
};

class TFrmMain {
public:
  // Makes the hidden window, shows the tray icon as soon as its components
  // exist, then runs FormCreate; a failure there goes to an error box and the
  // form is still made. `endSession` ends the process's relay node when the
  // desktop session ends.
  TFrmMain(HINSTANCE instance, TErrorBoxes& errors, std::function<void()> endSession);
  ~TFrmMain();
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  void FormCreate();
  void pmnuShutDownClick();

private:
  // The window's own part, before any component exists.
  class TWindow {
  public:
    explicit TWindow(HINSTANCE instance);
    ~TWindow();
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;
    HWND Get() const { return Handle; }
    // Called once Windows has destroyed it.
    void Forget() { Handle = nullptr; }

  private:
    HWND Handle = nullptr;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Closing the form ends the message loop and then the program.
  void Close();

  HINSTANCE Instance;
  TErrorBoxes& Errors;
  std::function<void()> EndSession;
  TWindow Window;
  TLoopBridge Bridge;

public:
  // Components, as they are known from the form's description. The icon
  // goes before its menu and images.
  TIcon ProgramIcon;
  TImageList ImageList;
  TMenu PopupMenu;
  std::unique_ptr<TTrayIcon> RxTrayIcon;

  // The identifier of the message the shell broadcasts when the taskbar is
  // created anew; 0 until FormCreate has set it.
  UINT TaskbarCreatedMsg = 0;
};

} // namespace tray::win32
