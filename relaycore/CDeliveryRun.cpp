#include "relaycore/CDeliveryRun.h"

#include "relaycore/Wire.h"

namespace relay {

void TDeliveryRun::Add(std::string_view body) {
  Deliveries.append(TFrameHead::Forward(body.size()).Text());
  Deliveries.append(body);
}

} // namespace relay
