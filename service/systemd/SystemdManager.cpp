#include "service/systemd/SystemdManager.h"

#include "service/systemd/ServiceLog.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace service {
namespace {

struct TBusRelease {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using TBus = std::unique_ptr<sd_bus, TBusRelease>;

std::string ErrorText(int negativeErrno) { return std::strerror(-negativeErrno); }

// systemd's own socket first, as systemctl does: it needs no D-Bus daemon.
// It is open to root only, and so is writing units.
TBus ConnectPrivately() {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) return {};
  TBus bus(raw);
  if (sd_bus_set_address(raw, "unix:path=/run/systemd/private") < 0 || sd_bus_start(raw) < 0) {
    return {};
  }
  return bus;
}

TBus ConnectToSystemd() {
  if (TBus bus = ConnectPrivately()) return bus;
  sd_bus* raw = nullptr;
  if (const int rc = sd_bus_open_system(&raw); rc < 0) {
    throw std::runtime_error("cannot reach systemd: " + ErrorText(rc));
  }
  return TBus(raw);
}

} // namespace

bool ServiceManagerWaiting() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

void NotifyServiceManager(const std::string& assignments) {
  if (const int rc = sd_notify(0, assignments.c_str()); rc < 0) {
    LogError("cannot report to systemd (" + assignments + "): " + ErrorText(rc));
  }
}

bool SystemdRunning() { return sd_booted() > 0; }

void ReloadSystemd() {
  const TBus bus = ConnectToSystemd();
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int rc =
      sd_bus_call_method(bus.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "Reload", &error, nullptr, nullptr);
  const std::string reason = error.message != nullptr ? error.message : ErrorText(rc);
  sd_bus_error_free(&error);
  if (rc < 0) throw std::runtime_error("systemd did not reload its units: " + reason);
}

} // namespace service
