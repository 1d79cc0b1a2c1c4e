#include "platform/uv/UnsentBudget.h"

#include "platform/uv/Stream.h"

#include <utility>

namespace platform::uv {

std::size_t TUnsentBudget::RaiseLater(TStream& stream) {
  Waiting.push_back(&stream);
  return Waiting.size() - 1;
}

void TUnsentBudget::ForgetRaise(std::size_t slot) {
  if (slot < Waiting.size()) Waiting[slot] = nullptr;
}

void TUnsentBudget::RaiseWaiting() {
  // The handlers may shed more streams, which join the end of the list, or
  // close waiting ones, which clear their own slots.
  for (std::size_t i = 0; i < Waiting.size(); ++i) {
    if (TStream* stream = std::exchange(Waiting[i], nullptr)) stream->RaiseShed();
  }
  Waiting.clear();
}

} // namespace platform::uv
