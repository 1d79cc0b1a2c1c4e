#include "service/systemd/Main.h"

#include "relaycore/Common.h"
#include "relaycore/Settings.h"
#include "service/Texts.h"

const service::TServiceSettings& ZorvikServiceSettings() {
  static const service::TServiceSettings settings{
      .Name = service::ServiceName,
      .DisplayName = service::DisplayName,
      // The framework's defaults, left as they are.
      .StartType = service::TStartType::Automatic,
      .AllowPause = true,
      .ConfigFile = relay::ConfigPath(),
      // The system user the package creates; a copy installed elsewhere runs
      // as root where there is none.
      .User = "zorvik",
      .Documentation = "man:ZorvikService(8)",
  };
  return settings;
}

TZorvikService::TZorvikService() : TService(ZorvikServiceSettings()) {
  OnStart = [this](TService& sender, bool& started) { ServiceStart(sender, started); };
  OnStop = [this](TService& sender, bool& stopped) { ServiceStop(sender, stopped); };
  OnCheck = [](std::ostream& out) { return relay::WriteConfigCheck(out); };
  OnReload = [](TService&) { relay::ReloadAll(); };
  OnSnapshot = [](TService&) { relay::WriteSnapshot(); };
  OnStatus = [] { return relay::StatusText(); };
}

// A failing StartAll is left to the framework, which reports it and ends the
// service. The flag stays true.
void TZorvikService::ServiceStart(service::TService&, bool&) {
  relay::ComputeIdentity();
  relay::StartAll();
}

void TZorvikService::ServiceStop(service::TService&, bool&) { relay::StopAll(); }
