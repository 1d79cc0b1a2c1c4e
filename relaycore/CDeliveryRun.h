// Deliveries of consecutive frames of one read that go to one client, sent
// together. A frame continues a run when its payload begins with the very
// bytes of the first one's fields up to its body (sender, FORWARD,
// recipient) and has a body: it goes where the first went, and needs no
// cutting into fields or lookup of its recipient. The client hub collects a
// run from its frame cursor; this keeps the deliveries.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace relay {

class TDeliveryRun {
public:
  // A run ends once its deliveries hold this much, about what one read
  // brings: the run's buffer, kept for the next, stays that small.
  static constexpr std::size_t MaxBytes = 64 * 1024;

  // Whether payload goes where a frame with these fields before its body
  // went.
  static bool GoesSameWay(std::string_view fields, std::string_view payload) {
    return payload.size() > fields.size() && payload.starts_with(fields);
  }

  // Whether payload joins a run whose first frame had these fields.
  bool Continues(std::string_view fields, std::string_view payload) const {
    return Deliveries.size() < MaxBytes && GoesSameWay(fields, payload);
  }
  // Starts a run with the delivery of the first frame's body.
  void Start(std::string_view body) {
    Deliveries.clear();
    Add(body);
  }
  // The delivery of one more body.
  void Add(std::string_view body);
  // Sends every delivery of the run in one send; may raise the target's
  // events, as any send.
  void Send(platform::TConnection& target) const { target.SendText(Deliveries); }

private:
  // The run's deliveries as they leave; its storage is kept for the next.
  std::string Deliveries;
};

} // namespace relay
