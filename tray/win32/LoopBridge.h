// Runs the process's libuv loop inside the GUI thread's message loop.
//
// libuv on Windows waits on an I/O completion port, which a thread cannot
// wait on together with its message queue. A waiter thread blocks on the
// port instead; it puts each completion it takes back where it was and posts
// a message to the window, whose thread then runs the loop once without
// waiting and lets the waiter go on. libuv's timers come through a Win32
// timer armed from the loop's next timeout. So libuv, and every relay-core
// call it makes, runs on the GUI thread only.
//
// libuv only registers new work while it runs: every libuv call made from
// outside a libuv callback (start-up, a menu click) must be followed by Kick().
#pragma once

#include "tray/win32/Win32Handles.h"

#include <windows.h>

#include <thread>

namespace tray::win32 {

class TLoopBridge {
public:
  // The window's procedure hands its messages to Handle() first. Made and
  // destroyed on the window's thread; `window` outlives it.
  explicit TLoopBridge(HWND window);
  // Ends the waiter thread; the loop's completions stay in the port.
  ~TLoopBridge();
  TLoopBridge(const TLoopBridge&) = delete;
  TLoopBridge& operator=(const TLoopBridge&) = delete;

  // Runs the loop once, as soon as the message loop is back.
  void Kick();
  // True when the message was the bridge's own, and handled.
  bool Handle(UINT message, WPARAM wParam);

private:
  void RunOnce();
  void Rearm();
  // The waiter thread.
  void Wait();

  HWND Window;
  HANDLE Port;          // the loop's, not ours
  TKernelHandle Ran;    // the GUI thread has run the loop for the waiter's message
  TKernelHandle Ending; // the waiter must end
  bool Running = false;
  bool KickPosted = false;
  std::thread Waiter;
};

} // namespace tray::win32
