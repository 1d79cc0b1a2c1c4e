// The program's icon in the taskbar's notification area, with its tooltip and
// its popup menu, over Shell_NotifyIconW.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

namespace tray::win32 {

class TTrayIcon {
public:
  // The shell tells `owner` of mouse events on the icon with this message.
  static constexpr UINT CallbackMessage = WM_APP + 10;

  // Refers to, never owns, the window, the icon and the menu, which outlive it.
  TTrayIcon(HWND owner, HICON icon, std::wstring hint, HMENU popupMenu);
  // Takes the icon out of the notification area.
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  // On: the icon is added with its image and tooltip; off: it is removed.
  // Switching it on again after the shell restarted puts it into the new one.
  void SetActive(bool active);
  bool Active() const { return IsActive; }

  // The owner's window procedure hands CallbackMessage's lParam here. The
  // right button released on the icon opens the menu at the cursor; the
  // chosen item comes to the owner as WM_COMMAND. Other buttons do nothing.
  void OnCallback(LPARAM mouseMessage);

private:
  NOTIFYICONDATAW Data() const;

  HWND Owner;
  HICON Icon;
  std::wstring Hint;
  HMENU PopupMenu;
  bool IsActive = false;
};

} // namespace tray::win32
