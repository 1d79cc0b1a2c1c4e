#include "platform/uv/UvTimer.h"

#include "platform/uv/ProcessLoop.h"

namespace platform::uv {

TUvTimer::TUvTimer() : Box(NewBox<TTimerBox>()) {
  uv_timer_init(TLoop::Instance().Raw(), &Box->Handle);
  Box->Handle.data = Box.get();
  Box->Owner = this;
}

void TUvTimer::SetInterval(unsigned milliseconds) {
  if (milliseconds == Interval) return;
  Interval = milliseconds;
  if (IsEnabled) Restart();
}

void TUvTimer::SetEnabled(bool enabled) {
  if (enabled == IsEnabled) return;
  IsEnabled = enabled;
  if (enabled) {
    Restart();
  } else {
    uv_timer_stop(&Box->Handle);
  }
}

void TUvTimer::Restart() {
  uv_timer_stop(&Box->Handle);
  // An interval of 0 means the timer does not tick.
  if (Interval == 0) return;
  // The loop's clock is stale when called from outside a callback.
  uv_update_time(TLoop::Instance().Raw());
  uv_timer_start(&Box->Handle, OnTick, Interval, Interval);
}

void TUvTimer::OnTick(uv_timer_t* handle) {
  if (TUvTimer* timer = TTimerBox::From(handle)->Owner) Raise(timer->OnTimer);
}

} // namespace platform::uv
