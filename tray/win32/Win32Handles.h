// Owners of the Win32 objects the tray program makes: each one is released
// the way its kind must be.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace tray::win32 {

struct TIconRelease {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct TBitmapRelease {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
struct TMenuRelease {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
struct TKernelRelease {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

using TIcon = std::unique_ptr<std::remove_pointer_t<HICON>, TIconRelease>;
using TBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, TBitmapRelease>;
using TMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, TMenuRelease>;
using TKernelHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, TKernelRelease>;

} // namespace tray::win32
