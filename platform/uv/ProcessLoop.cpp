#include "platform/uv/ProcessLoop.h"

#include "platform/uv/Handle.h"
#include "platform/uv/Host.h"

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
  FlushQueue.Open(Loop);
  CloseQueue.Open(Loop);
  // Flushing both right before and right after polling leaves nothing unsent
  // while the loop waits, whichever phase the sends came from. The prepare
  // handle stays referenced: it keeps Run() going until Stop().
  BeforePoll.data = this;
  AfterPoll.data = this;
  uv_prepare_init(&Loop, &BeforePoll);
  uv_prepare_start(&BeforePoll, [](uv_prepare_t* h) {
    Guarded([h] { static_cast<TLoop*>(h->data)->PassBudget.Start(); });
    OnIdlePhase(AsHandle(h));
  });
  uv_check_init(&Loop, &AfterPoll);
  uv_check_start(&AfterPoll, [](uv_check_t* h) { OnIdlePhase(AsHandle(h)); });
  uv_unref(AsHandle(&AfterPoll));
}

TLoop::~TLoop() {
  Graveyard.clear();
  PassBudget.Clear();
  UnsentBudget.Clear();
  for (auto& signal : Signals) CloseHandle(std::move(signal));
  Signals.clear();
  uv_close(AsHandle(&BeforePoll), nullptr);
  uv_close(AsHandle(&AfterPoll), nullptr);
  FlushQueue.Close();
  CloseQueue.Close();
  // Handles of objects that were never destroyed must not keep the process
  // from ending; the closes still pending complete here.
  uv_walk(
      &Loop, [](uv_handle_t* handle, void*) { uv_unref(handle); }, nullptr);
  uv_run(&Loop, UV_RUN_DEFAULT);
  uv_loop_close(&Loop);
}

void TLoop::OnIdlePhase(uv_handle_t* handle) {
  Guarded([handle] { static_cast<TLoop*>(handle->data)->RunDeferred(); });
}

void TLoop::RunDeferred() {
  UnsentBudget.RaiseWaiting();
  FlushQueue.Flush();
  auto dead = std::move(Graveyard);
  Graveyard.clear();
  CloseQueue.CloseSome();
}

uv_buf_t TLoop::ReadBuffer() {
  return uv_buf_init(Buffer.data(), static_cast<unsigned>(Buffer.size()));
}

void TLoop::BeginRead(const TStream& stream, std::string_view data) {
  Reader = &stream;
  ReadData = data;
}

void TLoop::EndRead() {
  Reader = nullptr;
  ReadData = {};
  FlushQueue.EventHandled();
}

std::string_view TLoop::ReadOf(const TStream& stream) const {
  return Reader == &stream ? ReadData : std::string_view();
}

void TLoop::Bury(std::unique_ptr<TConnection> connection) {
  Graveyard.push_back(std::move(connection));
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

} // namespace platform::uv
