// A repeating timer on the loop.
#pragma once

#include "platform/Platform.h"
#include "platform/uv/Handle.h"

#include <memory>

namespace platform::uv {

class TUvTimer final : public TTimer {
public:
  TUvTimer();
  ~TUvTimer() override { CloseHandle(std::move(Box)); }
  TUvTimer(const TUvTimer&) = delete;
  TUvTimer& operator=(const TUvTimer&) = delete;

  void SetInterval(unsigned milliseconds) override;
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return IsEnabled; }

private:
  using TTimerBox = THandleBox<uv_timer_t, TUvTimer>;

  static void OnTick(uv_timer_t* handle);
  void Restart();

  std::unique_ptr<TTimerBox> Box;
  unsigned Interval = 1000;
  bool IsEnabled = false;
};

} // namespace platform::uv
