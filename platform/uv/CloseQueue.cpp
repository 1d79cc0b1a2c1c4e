#include "platform/uv/CloseQueue.h"

#include "platform/uv/Handle.h"

#include <algorithm>

namespace platform::uv {

void TCloseQueue::Open(uv_loop_t& loop) {
  uv_idle_init(&loop, &Waiting);
  uv_unref(AsHandle(&Waiting));
}

void TCloseQueue::Close() {
  while (!Queued.empty()) CloseSome();
  uv_close(AsHandle(&Waiting), nullptr);
}

void TCloseQueue::Add(uv_handle_t* handle, uv_close_cb done) {
  if (Queued.empty()) uv_idle_start(&Waiting, [](uv_idle_t*) {});
  Queued.push_back({handle, done});
}

void TCloseQueue::CloseSome() {
  const std::size_t count = std::min(Queued.size(), MaxClosesPerTurn);
  for (std::size_t i = 0; i < count; ++i) {
    const TQueued next = Queued.front();
    Queued.pop_front();
    uv_close(next.Handle, next.Done);
  }
  if (Queued.empty()) uv_idle_stop(&Waiting);
}

} // namespace platform::uv
