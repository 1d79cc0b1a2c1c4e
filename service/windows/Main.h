// The relay node as a Windows service: what it does on start and on stop.
#pragma once

namespace windows {

class TZorvikService {
public:
  // On the service thread. A failure propagates: the host logs it and stops.
  void ServiceStart();
  void ServiceStop();
};

} // namespace windows
