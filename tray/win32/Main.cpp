#include "tray/win32/Main.h"

#include "relaycore/Common.h"
#include "tray/Handled.h"
#include "tray/Texts.h"
#include "tray/win32/ErrorBoxes.h"
#include "tray/win32/Resources.h"
#include "windows/WinText.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tray::win32 {

namespace {

constexpr wchar_t WindowClass[] = L"TFrmMain";

TIcon LoadIconResource(HINSTANCE instance, int id, int size) {
  auto* icon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  if (icon == nullptr) throw std::runtime_error("cannot load icon resource " + std::to_string(id));
  return TIcon(icon);
}

// A menu image: the icon drawn on the menu's own colour, which is where the
// image's transparent pixels show.
TBitmap MenuImage(HINSTANCE instance, int id) {
  constexpr int Size = 16;
  const TIcon icon = LoadIconResource(instance, id, Size);
  HDC screen = GetDC(nullptr);
  HDC drawing = CreateCompatibleDC(screen);
  TBitmap bitmap(CreateCompatibleBitmap(screen, Size, Size));
  HGDIOBJ previous = SelectObject(drawing, bitmap.get());
  const RECT area{0, 0, Size, Size};
  FillRect(drawing, &area, GetSysColorBrush(COLOR_MENU));
  DrawIconEx(drawing, 0, 0, icon.get(), Size, Size, 0, nullptr, DI_NORMAL);
  SelectObject(drawing, previous);
  DeleteDC(drawing);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

void AddItem(HMENU menu, UINT id, std::wstring caption, HBITMAP image) {
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_ID | MIIM_STRING | MIIM_BITMAP;
  item.wID = id;
  item.dwTypeData = caption.data(); // copied by the menu
  item.hbmpItem = image;
  InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &item);
}

void AddSeparator(HMENU menu) {
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_FTYPE;
  item.fType = MFT_SEPARATOR;
  InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &item);
}

} // namespace

TFrmMain::TWindow::TWindow(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = TFrmMain::WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = WindowClass;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ZORVIKSRV));
  RegisterClassExW(&windowClass);
  // Top-level, not message-only: only top-level windows hear the shell's
  // broadcast when the taskbar is created anew. Never shown.
  Handle = CreateWindowExW(WS_EX_TOOLWINDOW, WindowClass, L"FrmMain", WS_OVERLAPPED, 0, 0, 0, 0,
                           nullptr, nullptr, instance, nullptr);
  if (Handle == nullptr) throw std::runtime_error("cannot create the program's window");
}

TFrmMain::TWindow::~TWindow() {
  if (Handle != nullptr) DestroyWindow(Handle);
}

TFrmMain::TFrmMain(HINSTANCE instance, TErrorBoxes& errors, std::function<void()> endSession)
    : Instance(instance), Errors(errors), EndSession(std::move(endSession)), Window(instance),
      Bridge(Window.Get()) {
  SetWindowLongPtrW(Window.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ProgramIcon = LoadIconResource(Instance, IDI_ZORVIKSRV, GetSystemMetrics(SM_CXSMICON));
  ImageList.Images = {MenuImage(Instance, IDI_MENUSERVER), MenuImage(Instance, IDI_MENUSHUTDOWN)};
  PopupMenu.reset(CreatePopupMenu());
  AddItem(PopupMenu.get(), IDM_ZORVIKSRV, windows::Widen(ServerItemCaption),
          ImageList.Images[0].get());
  AddSeparator(PopupMenu.get());
  AddItem(PopupMenu.get(), IDM_SHUTDOWN, windows::Widen(ShutDownItemCaption),
          ImageList.Images[1].get());
  RxTrayIcon = std::make_unique<TTrayIcon>(Window.Get(), ProgramIcon.get(),
                                           windows::Widen(IconHint), PopupMenu.get());
  RxTrayIcon->SetActive(true);
  Handled(Errors, [this] { FormCreate(); });
  // Whatever StartAll opened before it returned or failed waits for this.
  Bridge.Kick();
}

TFrmMain::~TFrmMain() {
  if (Window.Get() != nullptr) SetWindowLongPtrW(Window.Get(), GWLP_USERDATA, 0);
}

void TFrmMain::FormCreate() {
  relay::ComputeIdentity();
  relay::StartAll();
  TaskbarCreatedMsg = RegisterWindowMessageW(L"TaskbarCreated");
}

void TFrmMain::pmnuShutDownClick() {
  relay::StopAll();
  Bridge.Kick();
  Close();
}

void TFrmMain::Close() {
  if (RxTrayIcon) RxTrayIcon->SetActive(false);
  DestroyWindow(Window.Get());
}

LRESULT CALLBACK TFrmMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<TFrmMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return form->WndProc(message, wParam, lParam);
}

LRESULT TFrmMain::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND window = Window.Get();
  if (Bridge.Handle(message, wParam)) return 0;
  if (TaskbarCreatedMsg != 0 && message == TaskbarCreatedMsg) {
    // Off and on again: the new taskbar gets the icon with its tooltip and menu.
    RxTrayIcon->SetActive(false);
    RxTrayIcon->SetActive(true);
  }
  switch (message) {
  case TTrayIcon::CallbackMessage:
    RxTrayIcon->OnCallback(lParam);
    return 0;
  case WM_COMMAND:
    if (LOWORD(wParam) == IDM_SHUTDOWN) Handled(Errors, [this] { pmnuShutDownClick(); });
    return 0;
  case WM_ENDSESSION:
    // The session ends the process once this returns: no StopAll, the relay
    // node's destruction closes what is open. Should the process go on, it
    // has no node left to run.
    if (wParam != 0) {
      EndSession();
      Close();
    }
    return 0;
  case WM_CLOSE:
    Close();
    return 0;
  case WM_DESTROY:
    if (RxTrayIcon) RxTrayIcon->SetActive(false);
    PostQuitMessage(0);
    return 0;
  case WM_NCDESTROY:
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    Window.Forget();
    break;
  default:
    break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace tray::win32
