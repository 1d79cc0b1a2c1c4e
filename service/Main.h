// The relay node's service module.
#pragma once

#include "service/Service.h"

class TZorvikService : public service::TService {
public:
  TZorvikService();

  void ServiceStart(service::TService& sender, bool& started);
  void ServiceStop(service::TService& sender, bool& stopped);
};
