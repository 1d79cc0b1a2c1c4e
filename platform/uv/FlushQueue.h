// The streams with unsent bytes, each flushed once per pass of the loop, so
// that everything sent to one meanwhile goes out in one write.
#pragma once

#include <uv.h>

#include <cstddef>
#include <vector>

namespace platform::uv {

class TStream;

class TFlushQueue {
public:
  static constexpr std::size_t NotQueued = static_cast<std::size_t>(-1);
  // The shared texts one flush hands to the kernel, about 2 ms of copying:
  // a large frame broadcast to many connections goes out over several
  // flushes, and the loop reads and answers between them. Streams past it
  // stay queued for the next flush, those with a small text waiting behind
  // a shared one first.
  static constexpr std::size_t SharedBytesPerFlush = 8u << 20;

  TFlushQueue() = default;
  TFlushQueue(const TFlushQueue&) = delete;
  TFlushQueue& operator=(const TFlushQueue&) = delete;
  // Its handle joins the loop, and leaves it.
  void Open(uv_loop_t& loop);
  void Close();

  // The slot it takes, until the flush or Remove.
  std::size_t Add(TStream& stream);
  void Remove(std::size_t slot);
  // Flushes the queued streams, within SharedBytesPerFlush.
  void Flush();
  // A read, an end or an error of a connection has been handled. One poll
  // can hand over tens of thousands of them (a storm of new clients each
  // saying hello, or of clients leaving at once); answers wait no longer
  // than this many.
  void EventHandled() {
    if (++ReadsSinceFlush >= MaxReadsBeforeFlush) Flush();
  }
  bool Empty() const { return Queued.empty(); }
  void Clear() { Queued.clear(); }

private:
  static constexpr std::size_t MaxReadsBeforeFlush = 256;
  // Leaves queued only the streams a flush kept, the ones first whose small
  // texts wait behind shared ones.
  void Keep();

  std::vector<TStream*> Queued;
  std::vector<TStream*> Kept; // scratch of Keep
  // Active while streams wait for the next flush: libuv then polls without
  // blocking.
  uv_idle_t Waiting{};
  std::size_t ReadsSinceFlush = 0;
};

} // namespace platform::uv
