#include "relaycore/DeliveryRun.h"

#include "relaycore/Wire.h"

namespace relay {

void TDeliveryRun::Start(platform::TConnection& target, std::string_view fields,
                         std::string_view body) {
  Target = &target;
  Fields = fields;
  Deliveries.clear();
  Append(body);
}

void TDeliveryRun::Append(std::string_view body) {
  Deliveries.append(TFrameHead::Forward(body.size()).Text());
  Deliveries.append(body);
}

void TDeliveryRun::Send() {
  platform::TConnection& target = *Target;
  Target = nullptr;
  target.SendText(Deliveries);
}

} // namespace relay
