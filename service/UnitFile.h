// The systemd unit that INSTALL writes for a service module.
#pragma once

#include "service/Service.h"

#include <string>

namespace service {

// The unit's text, with the executable's absolute path, quoted, as
// ExecStart. Throws std::runtime_error for a path or name that a unit file
// cannot carry.
std::string UnitFileText(const TServiceSettings& settings, const std::string& executable);

} // namespace service
