// The systemd unit of a service module: what INSTALL writes, and what a
// package installs. Both come from here, so they differ only in what the
// options say.
#pragma once

#include "service/systemd/Service.h"

#include <string>

namespace service {

struct TUnitFileOptions {
  std::string Executable; // absolute; ExecStart, quoted
  std::string User;       // empty: no User=, so root
  std::string Comment;    // the first line, after "# "
};

// The unit's text. Throws std::runtime_error for a path or name that a unit
// file cannot carry.
std::string UnitFileText(const TServiceSettings& settings, const TUnitFileOptions& options);

} // namespace service
