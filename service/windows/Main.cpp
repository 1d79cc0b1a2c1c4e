#include "service/windows/Main.h"

#include "relaycore/Common.h"

namespace windows {

void TZorvikService::ServiceStart() {
  relay::ComputeIdentity();
  relay::StartAll();
}

void TZorvikService::ServiceStop() { relay::StopAll(); }

} // namespace windows
