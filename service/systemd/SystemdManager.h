// What the service framework asks of systemd.
#pragma once

#include <string>

namespace service {

// Whether a service manager started this process and waits for its reports
// (NOTIFY_SOCKET is set).
bool ServiceManagerWaiting();

// Sends newline-separated assignments such as "READY=1\nSTATUS=Running" to
// the waiting service manager; a failure is logged, not thrown.
void NotifyServiceManager(const std::string& assignments);

// Whether systemd is the running init system.
bool SystemdRunning();

// Makes the running systemd read its unit files again (daemon-reload).
// Throws std::runtime_error when it cannot be reached or refuses.
void ReloadSystemd();

} // namespace service
