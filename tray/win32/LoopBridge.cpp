#include "tray/win32/LoopBridge.h"

#include "platform/uv/HostWindows.h"
#include "platform/uv/Loop.h"

#include <array>
#include <stdexcept>

namespace tray::win32 {

namespace {

constexpr UINT CompletionMessage = WM_APP + 1; // from the waiter: a completion waits
constexpr UINT KickMessage = WM_APP + 2;
constexpr UINT_PTR TimerId = 1;

TKernelHandle NewEvent() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) throw std::runtime_error("cannot create an event");
  return TKernelHandle(event);
}

} // namespace

TLoopBridge::TLoopBridge(HWND window)
    : Window(window), Port(platform::uv::LoopCompletionPort()), Ran(NewEvent()),
      Ending(NewEvent()) {
  Waiter = std::thread([this] { Wait(); });
  Kick();
}

TLoopBridge::~TLoopBridge() {
  SetEvent(Ending.get());
  // Wakes the waiter if it is blocked on the port; libuv skips a completion
  // without an OVERLAPPED, should it be the one to take this.
  PostQueuedCompletionStatus(Port, 0, 0, nullptr);
  Waiter.join();
  KillTimer(Window, TimerId);
}

void TLoopBridge::Wait() {
  const std::array<HANDLE, 2> ranOrEnding{Ran.get(), Ending.get()};
  while (WaitForSingleObject(Ending.get(), 0) == WAIT_TIMEOUT) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    // A failed I/O also comes with its OVERLAPPED; its status is in there.
    const BOOL taken = GetQueuedCompletionStatus(Port, &bytes, &key, &overlapped, INFINITE);
    if (!taken && overlapped == nullptr) return; // the port is gone
    if (overlapped == nullptr) continue;         // a wake-up, ours or libuv's
    PostQueuedCompletionStatus(Port, bytes, key, overlapped);
    if (!PostMessageW(Window, CompletionMessage, 0, 0)) return; // the window is gone
    WaitForMultipleObjects(static_cast<DWORD>(ranOrEnding.size()), ranOrEnding.data(), FALSE,
                           INFINITE);
  }
}

void TLoopBridge::Kick() {
  if (KickPosted) return;
  KickPosted = PostMessageW(Window, KickMessage, 0, 0) != 0;
}

bool TLoopBridge::Handle(UINT message, WPARAM wParam) {
  if (message == CompletionMessage) {
    RunOnce();
    SetEvent(Ran.get());
  } else if (message == KickMessage) {
    KickPosted = false;
    RunOnce();
  } else if (message == WM_TIMER && wParam == TimerId) {
    RunOnce();
  } else {
    return false;
  }
  return true;
}

void TLoopBridge::RunOnce() {
  // libuv's loop is not re-entrant: should a libuv callback ever run a nested
  // message loop, the outer pass re-arms when it returns.
  if (Running) return;
  Running = true;
  platform::uv::RunNoWait();
  Running = false;
  Rearm();
}

void TLoopBridge::Rearm() {
  const int timeout = platform::uv::BackendTimeout();
  if (timeout < 0) {
    KillTimer(Window, TimerId);
  } else if (timeout == 0) {
    KillTimer(Window, TimerId);
    Kick();
  } else {
    SetTimer(Window, TimerId, static_cast<UINT>(timeout), nullptr);
  }
}

} // namespace tray::win32
