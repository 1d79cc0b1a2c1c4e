#include "tray/win32/TrayIcon.h"

#include <algorithm>
#include <utility>

namespace tray::win32 {

namespace {
constexpr UINT IconId = 1;
}

TTrayIcon::TTrayIcon(HWND owner, HICON icon, std::wstring hint, HMENU popupMenu)
    : Owner(owner), Icon(icon), Hint(std::move(hint)), PopupMenu(popupMenu) {}

TTrayIcon::~TTrayIcon() { SetActive(false); }

NOTIFYICONDATAW TTrayIcon::Data() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = Owner;
  data.uID = IconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = CallbackMessage;
  data.hIcon = Icon;
  // The tooltip buffer holds 127 characters and the terminator.
  const std::size_t length = std::min(Hint.size(), std::size(data.szTip) - 1);
  std::copy_n(Hint.begin(), length, data.szTip);
  return data;
}

void TTrayIcon::SetActive(bool active) {
  if (active == IsActive) return;
  NOTIFYICONDATAW data = Data();
  // Adding fails while no shell runs; the icon is then added when the shell
  // announces itself and the owner switches it off and on again.
  Shell_NotifyIconW(active ? NIM_ADD : NIM_DELETE, &data);
  IsActive = active;
}

void TTrayIcon::OnCallback(LPARAM mouseMessage) {
  if (static_cast<UINT>(mouseMessage) != WM_RBUTTONUP) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  // Without the owner in front, the menu would stay open when the user
  // clicks elsewhere; the posted message lets it close at once after a choice.
  SetForegroundWindow(Owner);
  TrackPopupMenuEx(PopupMenu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, cursor.x, cursor.y, Owner,
                   nullptr);
  PostMessageW(Owner, WM_NULL, 0, 0);
}

} // namespace tray::win32
