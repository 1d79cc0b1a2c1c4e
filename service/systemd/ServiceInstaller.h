// Installing a service module as a systemd unit in /etc/systemd/system, and
// removing it. Each throws std::runtime_error (or std::filesystem's error)
// saying what went wrong, and then leaves nothing of its own behind.
#pragma once

#include "service/systemd/Service.h"

#include <filesystem>
#include <string>

namespace service {

std::filesystem::path UnitPath(const TServiceSettings& settings);

// Writes the unit with the executable as ExecStart, run as the settings' User
// when that user exists; enables it when the
// start type is automatic; makes a running systemd load it. Fails when the
// unit exists already.
void InstallUnit(const TServiceSettings& settings, const std::string& executable);

// Disables and removes the unit and makes a running systemd forget it. A
// running instance goes on until it is stopped. Fails when there is no unit.
void UninstallUnit(const TServiceSettings& settings);

} // namespace service
