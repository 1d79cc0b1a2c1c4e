#include "relaycore/CSnapshotSend.h"

#include "relaycore/Wire.h"

#include <memory>

namespace relay {

TFanOutText FanOutFrame(std::string& buffer, std::initializer_list<std::string_view> fields) {
  std::size_t payload = fields.size() == 0 ? 0 : fields.size() - 1;
  for (std::string_view f : fields) payload += f.size();
  if (payload + TFrameHead::MaxLengthBytes < platform::SharedTextMinBytes) {
    AssignFrame(buffer, fields);
    return {buffer, nullptr};
  }
  auto frame = std::make_shared<std::string>();
  AssignFrame(*frame, fields);
  TFanOutText text;
  text.Text = *frame;
  text.Shared = std::move(frame);
  return text;
}

} // namespace relay
