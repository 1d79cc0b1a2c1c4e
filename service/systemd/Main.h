// The relay node's service module.
#pragma once

#include "service/systemd/Service.h"

// Its name, display name, user and the rest, for the service and for the unit
// that the package installs.
const service::TServiceSettings& ZorvikServiceSettings();

class TZorvikService : public service::TService {
public:
  TZorvikService();

  void ServiceStart(service::TService& sender, bool& started);
  void ServiceStop(service::TService& sender, bool& stopped);
};
