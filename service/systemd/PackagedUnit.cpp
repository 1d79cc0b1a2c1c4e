// A build step: writes the unit that the package installs for the service,
// from the same settings and the same code as ZorvikService -INSTALL.
//   zorvik_packaged_unit OUTPUT EXECUTABLE
#include "service/systemd/Main.h"
#include "service/systemd/UnitFile.h"

#include <exception>
#include <fstream>
#include <iostream>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::cerr << "usage: zorvik_packaged_unit OUTPUT EXECUTABLE\n";
    return 1;
  }
  try {
    const service::TServiceSettings& settings = ZorvikServiceSettings();
    const std::string text = service::UnitFileText(
        settings, {.Executable = argv[2],
                   .User = settings.User,
                   .Comment = "Installed by the zorvik package; ZorvikService -INSTALL writes "
                              "one like it for a copy elsewhere."});
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "zorvik_packaged_unit: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
