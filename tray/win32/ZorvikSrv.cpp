// The relay node as a desktop program: no window, only an icon in the
// taskbar's notification area whose menu shuts the server down.
#include "platform/Platform.h"
#include "relaycore/Common.h"
#include "tray/win32/ErrorBoxes.h"
#include "tray/win32/Main.h"

#include <windows.h>

#include <optional>
#include <string>

namespace {

int RunMessageLoop() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

} // namespace

int main() {
  // The relay node's process-start sequence; emptied at the end of the
  // desktop session, which ends the process without StopAll.
  std::optional<relay::TRelayProcess> process;
  process.emplace();
  tray::win32::TErrorBoxes errors;
  platform::SetUnhandledErrorHandler(
      [&errors](const std::string& message) { errors.Show(message); });
  const int status = [&] {
    tray::win32::TFrmMain FrmMain(GetModuleHandleW(nullptr), errors, [&] { process.reset(); });
    return RunMessageLoop();
  }();
  // What the relay node reports from now on goes to standard error.
  platform::SetUnhandledErrorHandler({});
  return status;
}
