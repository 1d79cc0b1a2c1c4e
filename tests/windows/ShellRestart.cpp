// Tells every top-level window that the taskbar was created anew, as the
// shell does when it restarts, for the tray tests:
//   ShellRestart.exe
// exits 0 once the message is sent, 1 when it could not be.
#include <windows.h>

#include <cstdio>

int main() {
  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  if (taskbarCreated == 0) {
    std::printf("RegisterWindowMessage failed: %lu\n", GetLastError());
    return 1;
  }
  DWORD_PTR ignored = 0;
  // Waits for each window to take it, but not for a hung one.
  if (SendMessageTimeoutW(HWND_BROADCAST, taskbarCreated, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored) ==
      0) {
    std::printf("SendMessageTimeout failed: %lu\n", GetLastError());
    return 1;
  }
  std::printf("sent\n");
  return 0;
}
