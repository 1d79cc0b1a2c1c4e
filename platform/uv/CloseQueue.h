// Handles of ended connections whose close waits for a later turn of the
// loop. Closing a socket is the dearest part of an end (the kernel's
// teardown, and its removal from the poller); when thousands end at once,
// closing each inside its end event keeps every other connection's read
// waiting behind all of them. Each end's events are raised at once; only the
// handle's close is spread over the loop's passes, a bounded number a turn.
// The queue holds only handles already cut off their owners, so its length
// is bounded by the descriptors the node holds.
#pragma once

#include <uv.h>

#include <cstddef>
#include <deque>

namespace platform::uv {

class TCloseQueue {
public:
  // About a millisecond of closing a turn, before and after each poll.
  static constexpr std::size_t MaxClosesPerTurn = 64;

  TCloseQueue() = default;
  TCloseQueue(const TCloseQueue&) = delete;
  TCloseQueue& operator=(const TCloseQueue&) = delete;
  // Its handle joins the loop, and leaves it, closing what is queued.
  void Open(uv_loop_t& loop);
  void Close();

  // The handle, which no longer reads, is closed in a later turn; `done`
  // frees it then.
  void Add(uv_handle_t* handle, uv_close_cb done);
  // Closes the oldest queued handles, at most MaxClosesPerTurn.
  void CloseSome();
  bool Empty() const { return Queued.empty(); }

private:
  struct TQueued {
    uv_handle_t* Handle = nullptr;
    uv_close_cb Done = nullptr;
  };

  std::deque<TQueued> Queued;
  // Active while handles wait: libuv then polls without blocking.
  uv_idle_t Waiting{};
};

} // namespace platform::uv
