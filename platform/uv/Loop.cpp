#include "platform/uv/Loop.h"

#include "platform/uv/Handle.h"
#include "platform/uv/Host.h"
#include "platform/uv/UvConnection.h"
#include "platform/uv/UvLoop.h"
#include "platform/uv/UvServerSocket.h"

#include <algorithm>
#include <stdexcept>

namespace platform::uv {

struct TSignalBox {
  uv_signal_t Handle{};
  std::function<void()> Handler;
};

TLoop::TLoop() {
  IgnoreBrokenPipes();
  ReturnLargeBuffersToTheSystem();
  if (const int rc = uv_loop_init(&Loop); rc < 0) {
    throw std::runtime_error("cannot start the event loop: " + ErrorText(rc));
  }
  // Flushing both right before and right after polling leaves nothing unsent
  // while the loop waits, whichever phase the sends came from. The prepare
  // handle stays referenced: it keeps Run() going until Stop().
  BeforePoll.data = this;
  AfterPoll.data = this;
  uv_prepare_init(&Loop, &BeforePoll);
  uv_prepare_start(&BeforePoll, [](uv_prepare_t* h) {
    Guarded([h] { static_cast<TLoop*>(h->data)->StartPass(); });
    OnIdlePhase(AsHandle(h));
  });
  uv_check_init(&Loop, &AfterPoll);
  uv_check_start(&AfterPoll, [](uv_check_t* h) { OnIdlePhase(AsHandle(h)); });
  uv_unref(AsHandle(&AfterPoll));
  uv_idle_init(&Loop, &MarksWaiting);
  uv_unref(AsHandle(&MarksWaiting));
}

TLoop::~TLoop() {
  Graveyard.clear();
  Marked.clear();
  ReadWaiting.clear();
  for (auto& signal : Signals) CloseHandle(std::move(signal));
  Signals.clear();
  uv_close(AsHandle(&BeforePoll), nullptr);
  uv_close(AsHandle(&AfterPoll), nullptr);
  uv_close(AsHandle(&MarksWaiting), nullptr);
  // Handles of objects that were never destroyed must not keep the process
  // from ending; the closes still pending complete here.
  uv_walk(
      &Loop, [](uv_handle_t* handle, void*) { uv_unref(handle); }, nullptr);
  uv_run(&Loop, UV_RUN_DEFAULT);
  uv_loop_close(&Loop);
}

// Right before polling: a new pass, with a fresh budget of accepts for every
// listener; those that ran out in the last pass take their waiting
// connection now, which lets libuv poll them again.
void TLoop::StartPass() {
  ++Pass;
  ResumeReads();
  auto waiting = std::move(AcceptWaiting);
  AcceptWaiting.clear();
  for (TUvServerSocket* listener : waiting) listener->AcceptWaiting();
}

void TLoop::ResumeReads() {
  // A failed restart raises events, which may close other waiting streams:
  // they clear their own slots.
  for (std::size_t i = 0; i < ReadWaiting.size(); ++i) {
    if (TStream* stream = std::exchange(ReadWaiting[i], nullptr)) stream->ResumeReading();
  }
  ReadWaiting.clear();
}

std::size_t TLoop::ReadNextPass(TStream& stream) {
  ReadWaiting.push_back(&stream);
  return ReadWaiting.size() - 1;
}

void TLoop::ForgetReadNextPass(std::size_t slot) {
  if (slot < ReadWaiting.size()) ReadWaiting[slot] = nullptr;
}

void TLoop::AcceptNextPass(TUvServerSocket& listener) { AcceptWaiting.push_back(&listener); }

void TLoop::ForgetListener(const TUvServerSocket& listener) {
  std::erase(AcceptWaiting, &listener);
}

void TLoop::OnIdlePhase(uv_handle_t* handle) {
  Guarded([handle] { static_cast<TLoop*>(handle->data)->RunDeferred(); });
}

void TLoop::RunDeferred() {
  FlushMarkedStreams();
  auto dead = std::move(Graveyard);
  Graveyard.clear();
}

uv_buf_t TLoop::ReadBuffer() {
  return uv_buf_init(Buffer.data(), static_cast<unsigned>(Buffer.size()));
}

void TLoop::FlushMarkedStreams() {
  ReadsSinceFlush = 0;
  std::size_t shared = 0;
  bool kept = false;
  // Flushing may fail and raise events that mark more streams: they join
  // the end of the list and are flushed in this pass. A stream closed
  // meanwhile clears its own slot, kept or not.
  for (std::size_t i = 0; i < Marked.size(); ++i) {
    TStream* stream = Marked[i];
    if (!stream) continue;
    const std::size_t held = stream->SharedPending();
    if (held > 0 && shared >= SharedBytesPerFlush) {
      kept = true;
      continue;
    }
    shared += held;
    Marked[i] = nullptr;
    stream->FlushMarked();
  }
  if (kept) {
    KeepMarks();
  } else {
    Marked.clear();
  }
  if (Marked.empty()) {
    uv_idle_stop(&MarksWaiting);
  } else {
    uv_idle_start(&MarksWaiting, [](uv_idle_t*) {});
  }
}

void TLoop::KeepMarks() {
  for (const bool prompt : {true, false}) {
    for (TStream* stream : Marked) {
      if (stream && stream->Prompt() == prompt) Kept.push_back(stream);
    }
  }
  Marked.swap(Kept);
  Kept.clear();
  for (std::size_t i = 0; i < Marked.size(); ++i) Marked[i]->Remarked(i);
}

void TLoop::BeginRead(const TStream& stream, std::string_view data) {
  Reader = &stream;
  ReadData = data;
}

void TLoop::EndRead() {
  Reader = nullptr;
  ReadData = {};
  EventHandled();
}

// One poll can hand over tens of thousands of events (a storm of new
// clients each saying hello, or of clients leaving at once); answers wait
// no longer than this many.
void TLoop::EventHandled() {
  if (++ReadsSinceFlush >= MaxReadsBeforeFlush) FlushMarkedStreams();
}

std::string_view TLoop::ReadOf(const TStream& stream) const {
  return Reader == &stream ? ReadData : std::string_view();
}

std::size_t TLoop::Mark(TStream& stream) {
  Marked.push_back(&stream);
  return Marked.size() - 1;
}

void TLoop::Unmark(std::size_t slot) {
  if (slot < Marked.size()) Marked[slot] = nullptr;
}

void TLoop::Bury(std::unique_ptr<TConnection> connection) {
  Graveyard.push_back(std::move(connection));
}

std::size_t TLoop::AddSheddable(TStream& stream) {
  Sheddable.push_back(&stream);
  return Sheddable.size() - 1;
}

void TLoop::RemoveSheddable(std::size_t slot) {
  Sheddable[slot] = Sheddable.back();
  Sheddable[slot]->MovedToSheddableSlot(slot);
  Sheddable.pop_back();
}

bool TLoop::ShedFor(std::size_t bytes, const TStream& sender) {
  // Each failure takes its stream off the list and its bytes off the count.
  while (UnsentTotal + bytes > MaxUnsentTotal && !Sheddable.empty()) {
    TStream* largest = *std::max_element(
        Sheddable.begin(), Sheddable.end(),
        [](const TStream* a, const TStream* b) { return a->HeldBytes() < b->HeldBytes(); });
    if (largest->HeldBytes() == 0) break;
    const bool self = largest == &sender;
    largest->FailForNodeBound();
    if (self) return false;
  }
  return true;
}

void TLoop::HoldShared(const TSharedText& text) {
  TSharedHold& hold = SharedHolds[text.get()];
  if (hold.Holders++ == 0) {
    hold.Bytes = SharedSize(*text);
    AddUnsent(hold.Bytes);
  }
}

void TLoop::ReleaseShared(const std::string& text) {
  const auto found = SharedHolds.find(&text);
  if (found == SharedHolds.end()) return;
  if (--found->second.Holders == 0) {
    RemoveUnsent(found->second.Bytes);
    SharedHolds.erase(found);
  }
}

void TLoop::AddSignal(int signum, std::function<void()> handler) {
  auto box = NewBox<TSignalBox>();
  box->Handler = std::move(handler);
  uv_signal_init(&Loop, &box->Handle);
  box->Handle.data = box.get();
  const int rc = uv_signal_start(
      &box->Handle,
      [](uv_signal_t* h, int) { Guarded([h] { static_cast<TSignalBox*>(h->data)->Handler(); }); },
      signum);
  if (rc < 0) {
    CloseHandle(std::move(box));
    throw std::runtime_error("cannot handle signal " + std::to_string(signum) + ": " +
                             ErrorText(rc));
  }
  Signals.push_back(std::move(box));
}

void ReportSafely(const std::string& message) noexcept {
  try {
    ReportUnhandledError(message);
  } catch (...) {
    // The host's handler failed too; there is nobody left to tell.
  }
}

std::string ErrorText(int uvCode) {
  std::array<char, 128> text{};
  return uv_strerror_r(uvCode, text.data(), text.size());
}

void Run() { uv_run(TLoop::Instance().Raw(), UV_RUN_DEFAULT); }

void Stop() { uv_stop(TLoop::Instance().Raw()); }

void OnSignal(int signum, std::function<void()> handler) {
  TLoop::Instance().AddSignal(signum, std::move(handler));
}

int BackendFd() { return uv_backend_fd(TLoop::Instance().Raw()); }

int BackendTimeout() {
  TLoop& loop = TLoop::Instance();
  // Sends made outside the loop wait for its next pass: no waiting then.
  return loop.HasDeferredWork() ? 0 : uv_backend_timeout(loop.Raw());
}

bool RunNoWait() { return uv_run(TLoop::Instance().Raw(), UV_RUN_NOWAIT) != 0; }

} // namespace platform::uv
