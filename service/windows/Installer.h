// Registers the service with the Service Control Manager and removes it.
#pragma once

namespace windows {

// Each throws std::runtime_error with the reason when it fails.
void InstallService();
void UninstallService();

} // namespace windows
