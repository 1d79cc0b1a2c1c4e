// The service framework's application: it installs or uninstalls the service
// module when asked to on the command line, and otherwise runs it under
// systemd.
//
//   ZorvikService -INSTALL [-SILENT]     writes, enables and loads the unit
//   ZorvikService -UNINSTALL [-SILENT]   disables and removes it
//   ZorvikService -CHECK                 checks the configuration file
//   ZorvikService -VERSION | -HELP
//   ZorvikService                        what systemd starts (Type=notify)
//
// A switch is an argument that starts with "-" or "/" followed by its name in
// any case; HELP wins over VERSION, VERSION over CHECK, CHECK over INSTALL,
// and INSTALL over UNINSTALL.
#pragma once

#include "service/systemd/Service.h"

#include <memory>
#include <string>
#include <vector>

namespace service {

class TServiceApplication {
public:
  TServiceApplication(int argc, char* argv[]);

  template <class TModule> void CreateService() { Module = std::make_unique<TModule>(); }

  // Does what the command line asks; the process's exit status.
  int Run();

private:
  int Install(bool silent);
  int Uninstall(bool silent);
  int RunService();

  std::vector<std::string> Arguments;
  std::unique_ptr<TService> Module;
};

} // namespace service
