#include "platform/uv/FlushQueue.h"

#include "platform/uv/Handle.h"
#include "platform/uv/Stream.h"

namespace platform::uv {

void TFlushQueue::Open(uv_loop_t& loop) {
  uv_idle_init(&loop, &Waiting);
  uv_unref(AsHandle(&Waiting));
}

void TFlushQueue::Close() {
  Queued.clear();
  uv_close(AsHandle(&Waiting), nullptr);
}

std::size_t TFlushQueue::Add(TStream& stream) {
  Queued.push_back(&stream);
  return Queued.size() - 1;
}

void TFlushQueue::Remove(std::size_t slot) {
  if (slot < Queued.size()) Queued[slot] = nullptr;
}

void TFlushQueue::Flush() {
  ReadsSinceFlush = 0;
  std::size_t shared = 0;
  bool kept = false;
  // Flushing may fail and raise events that queue more streams: they join
  // the end of the list and are flushed in this pass. A stream closed
  // meanwhile clears its own slot, kept or not.
  for (std::size_t i = 0; i < Queued.size(); ++i) {
    TStream* stream = Queued[i];
    if (!stream) continue;
    const std::size_t held = stream->SharedPending();
    if (held > 0 && shared >= SharedBytesPerFlush) {
      kept = true;
      continue;
    }
    shared += held;
    Queued[i] = nullptr;
    stream->FlushQueued();
  }
  if (kept) {
    Keep();
  } else {
    Queued.clear();
  }
  if (Queued.empty()) {
    uv_idle_stop(&Waiting);
  } else {
    uv_idle_start(&Waiting, [](uv_idle_t*) {});
  }
}

void TFlushQueue::Keep() {
  for (const bool first : {true, false}) {
    for (TStream* stream : Queued) {
      if (stream && stream->SmallBehindShared() == first) Kept.push_back(stream);
    }
  }
  Queued.swap(Kept);
  Kept.clear();
  for (std::size_t i = 0; i < Queued.size(); ++i) Queued[i]->FlushSlotMoved(i);
}

} // namespace platform::uv
