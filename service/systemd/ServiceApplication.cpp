#include "service/systemd/ServiceApplication.h"

#include "platform/Platform.h"
#include "platform/Version.h"
#include "service/Switches.h"
#include "service/systemd/ServiceController.h"
#include "service/systemd/ServiceInstaller.h"
#include "service/systemd/ServiceLog.h"
#include "service/systemd/SystemdManager.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

namespace service {
namespace {

std::string ConfigFileText(const TServiceSettings& settings) {
  std::error_code ignored;
  const bool exists = std::filesystem::exists(settings.ConfigFile, ignored);
  return settings.ConfigFile + (exists ? "" : " (not there yet: the defaults apply)");
}

std::string InstalledText(const TServiceSettings& settings) {
  std::string text = "Service " + settings.Name + " installed as " + UnitPath(settings).string();
  if (settings.StartType == TStartType::Automatic) text += ", enabled for multi-user.target";
  text += "; start it with: systemctl start " + settings.Name;
  if (!settings.ConfigFile.empty())
    text += "\nIt reads its configuration from " + ConfigFileText(settings);
  return text;
}

std::string UsageText(const TServiceSettings& settings) {
  const std::string& name = settings.Name;
  std::string text =
      "Usage: " + name + " [switch]...\n" + "Runs " + settings.DisplayName +
      " as a systemd service (Type=notify).\n\n" +
      "  -INSTALL    write, enable and load the unit " + UnitPath(settings).string() + "\n" +
      "  -UNINSTALL  disable and remove that unit\n" +
      "  -SILENT     with -INSTALL or -UNINSTALL: nothing on success\n" +
      "  -CHECK      check the configuration file and exit (status 1 when the\n" +
      "              service would not start with it)\n" +
      "  -VERSION    show the version and exit\n" + "  -HELP       show this text and exit\n" +
      "Switches start with - or / and take any case.\n\n" + "systemctl reload " + name +
      " (SIGHUP) takes the peers and the server password\n" + "anew; systemctl kill -s SIGUSR1 " +
      name + " writes a snapshot to the journal.\n";
  if (!settings.ConfigFile.empty())
    text += "\nConfiguration file: " + ConfigFileText(settings) + "\n";
  return text;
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
  if (FindSwitch(Arguments, "HELP")) {
    std::cout << UsageText(Module->Settings);
    return EXIT_SUCCESS;
  }
  if (FindSwitch(Arguments, "VERSION")) {
    std::cout << Module->Settings.Name << " " << platform::Version << '\n';
    return EXIT_SUCCESS;
  }
  if (FindSwitch(Arguments, "CHECK"))
    return Module->OnCheck ? Module->OnCheck(std::cout) : EXIT_SUCCESS;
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
    // Whoever typed the command reads a plain line; a journal the prefix.
    if (::isatty(STDERR_FILENO) == 1) {
      std::cerr << NoManagerText(Module->Settings) << '\n';
    } else {
      LogError(NoManagerText(Module->Settings));
    }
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
