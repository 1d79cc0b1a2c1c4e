#include "tray/win32/ErrorBoxes.h"

#include "tray/Texts.h"
#include "windows/WinText.h"

#include <windows.h>

#include <chrono>
#include <utility>

namespace tray::win32 {

namespace {

// How long the end of the program waits for its boxes to close.
constexpr int CloseAttempts = 100;
constexpr auto CloseInterval = std::chrono::milliseconds(20);

BOOL CALLBACK CloseWindow(HWND window, LPARAM) {
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

} // namespace

TErrorBoxes::~TErrorBoxes() {
  std::list<std::unique_ptr<TBox>> boxes;
  {
    const std::lock_guard lock(Mutex);
    boxes = std::move(Boxes);
  }
  for (const auto& box : boxes) {
    // The box may not be on screen yet: ask until its thread has ended.
    for (int attempt = 0; attempt < CloseAttempts && !box->Closed; ++attempt) {
      if (const DWORD id = box->ThreadId) EnumThreadWindows(id, CloseWindow, 0);
      std::this_thread::sleep_for(CloseInterval);
    }
    if (box->Closed) {
      box->Thread.join();
    } else {
      box->Thread.detach(); // a box that will not close ends with the process
    }
  }
}

void TErrorBoxes::Show(const std::string& message) {
  const std::lock_guard lock(Mutex);
  JoinClosed();
  if (OpenTexts.contains(message) || OpenTexts.size() >= MaxOpen) return;
  OpenTexts.insert(message);
  auto& box = *Boxes.emplace_back(std::make_unique<TBox>());
  box.Thread = std::thread([this, &box, message] { Run(box, message); });
}

void TErrorBoxes::Run(TBox& box, const std::string& message) {
  box.ThreadId = GetCurrentThreadId();
  MessageBoxW(nullptr, windows::Widen(message).c_str(), windows::Widen(ErrorBoxTitle).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  {
    const std::lock_guard lock(Mutex);
    OpenTexts.erase(message);
  }
  box.Closed = true;
}

void TErrorBoxes::JoinClosed() {
  for (auto it = Boxes.begin(); it != Boxes.end();) {
    if ((*it)->Closed) {
      (*it)->Thread.join();
      it = Boxes.erase(it);
    } else {
      ++it;
    }
  }
}

} // namespace tray::win32
