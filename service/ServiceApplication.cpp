#include "service/ServiceApplication.h"

#include "platform/Platform.h"
#include "service/ServiceController.h"
#include "service/ServiceInstaller.h"
#include "service/ServiceLog.h"
#include "service/Switches.h"
#include "service/SystemdManager.h"

#include <cstdlib>
#include <exception>
#include <iostream>

namespace service {
namespace {

std::string InstalledText(const TServiceSettings& settings) {
  std::string text = "Service " + settings.Name + " installed as " + UnitPath(settings).string();
  if (settings.StartType == TStartType::Automatic) text += ", enabled for multi-user.target";
  return text + "; start it with: systemctl start " + settings.Name;
}

std::string NoManagerText(const TServiceSettings& settings) {
  return settings.Name +
         " runs only when systemd starts it, and NOTIFY_SOCKET is not set: " + "install it with " +
         settings.Name + " -INSTALL and start it with systemctl start " + settings.Name +
         ", or run the server in the foreground with ZorvikConsole";
}

} // namespace

TServiceApplication::TServiceApplication(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) Arguments.emplace_back(argv[i]);
}

int TServiceApplication::Run() {
  if (!Module) return EXIT_FAILURE;
  const bool silent = FindSwitch(Arguments, "SILENT");
  if (FindSwitch(Arguments, "INSTALL")) return Install(silent);
  if (FindSwitch(Arguments, "UNINSTALL")) return Uninstall(silent);
  return RunService();
}

// These two report to whoever typed the command, not to the journal: plain
// lines, success on stdout and failure on stderr.
int TServiceApplication::Install(bool silent) {
  const TServiceSettings& settings = Module->Settings;
  try {
    InstallUnit(settings, platform::ExecutablePath());
  } catch (const std::exception& error) {
    std::cerr << "Service " << settings.Name << " failed to install: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
  if (!silent) std::cout << InstalledText(settings) << '\n';
  return EXIT_SUCCESS;
}

int TServiceApplication::Uninstall(bool silent) {
  const TServiceSettings& settings = Module->Settings;
  try {
    UninstallUnit(settings);
  } catch (const std::exception& error) {
    std::cerr << "Service " << settings.Name << " failed to uninstall: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
  if (!silent) {
    std::cout << "Service " << settings.Name << " uninstalled: " << UnitPath(settings).string()
              << " removed\n";
  }
  return EXIT_SUCCESS;
}

int TServiceApplication::RunService() {
  // Checked before anything starts, so that a run by hand opens no port.
  if (!ServiceManagerWaiting()) {
    LogError(NoManagerText(Module->Settings));
    return EXIT_FAILURE;
  }
  try {
    TServiceController controller(*Module);
    return controller.Run();
  } catch (const std::exception& error) {
    LogError(std::string("Service failed: ") + error.what());
    return EXIT_FAILURE;
  }
}

} // namespace service
