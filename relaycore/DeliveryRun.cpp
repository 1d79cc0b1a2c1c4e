#include "relaycore/DeliveryRun.h"

#include "relaycore/Wire.h"

namespace relay {

void TDeliveryRun::Start(platform::TConnection& target, std::string_view fields,
                         std::string_view body) {
  Target = &target;
  Fields = fields;
  Items.clear();
  Heads.clear();
  BodyBytes = 0;
  Append(body);
}

void TDeliveryRun::Append(std::string_view body) {
  Heads.append(TFrameHead::Forward(body.size()).Text());
  Items.push_back({Heads.size(), body});
  BodyBytes += body.size();
}

void TDeliveryRun::Send() {
  // Heads grows no more, so views of it stay valid.
  Texts.clear();
  std::size_t at = 0;
  for (const TItem& item : Items) {
    Texts.push_back(std::string_view(Heads).substr(at, item.HeadEnd - at));
    Texts.push_back(item.Body);
    at = item.HeadEnd;
  }
  platform::TConnection& target = *Target;
  Target = nullptr;
  target.SendTexts(Texts);
}

} // namespace relay
