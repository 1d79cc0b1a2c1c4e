// The relay node as a Windows service. With -INSTALL or -UNINSTALL (or /,
// any case; -SILENT keeps a success quiet) it registers or removes itself;
// without, the Service Control Manager runs it.
#include "platform/Platform.h"
#include "relaycore/Common.h"
#include "service/Switches.h"
#include "service/Texts.h"
#include "service/windows/EventLog.h"
#include "service/windows/Installer.h"
#include "service/windows/Main.h"
#include "service/windows/ServiceHost.h"
#include "windows/WinText.h"

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

namespace {

void Box(const std::string& text, UINT icon) {
  MessageBoxW(nullptr, windows::Widen(text).c_str(), windows::ServiceName().c_str(), MB_OK | icon);
}

// Reports the outcome in a message box: a success box unless silent, a
// failure box always.
template <class TAction>
int Administer(TAction action, const char* done, const char* failed, bool silent) {
  try {
    action();
  } catch (const std::exception& error) {
    Box(std::string(failed) + ": " + error.what(), MB_ICONERROR);
    return 1;
  }
  if (!silent) Box(done, MB_ICONINFORMATION);
  return 0;
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace

int main(int argc, char** argv) {
  relay::TRelayProcess process;
  const std::vector<std::string> arguments = Arguments(argc, argv);
  const bool silent = service::FindSwitch(arguments, "SILENT");
  if (service::FindSwitch(arguments, "INSTALL"))
    return Administer(windows::InstallService, "Service installed successfully",
                      "Service failed to install", silent);
  if (service::FindSwitch(arguments, "UNINSTALL"))
    return Administer(windows::UninstallService, "Service uninstalled successfully",
                      "Service failed to uninstall", silent);

  platform::SetUnhandledErrorHandler(windows::LogError);
  windows::TZorvikService module;
  const bool ran =
      windows::RunService({[&] { module.ServiceStart(); }, [&] { module.ServiceStop(); }});
  if (ran) return 0;
  const DWORD error = GetLastError();
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    windows::LogError("not started by the Service Control Manager: install it with -INSTALL "
                      "and start it with \"net start " +
                      std::string(service::ServiceName) + "\", or run ZorvikConsole.exe");
  } else {
    windows::LogError("cannot reach the Service Control Manager: " +
                      windows::SystemErrorText(error));
  }
  return 1;
}
