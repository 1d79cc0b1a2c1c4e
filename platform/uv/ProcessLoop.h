// The process's one libuv loop and what the handles of this folder share
// through it: the read buffer, the flush queue, the close queue, the pass
// budget, the unsent budget and the closed connections awaiting the end of
// the event in progress.
#pragma once

#include "platform/Platform.h"
#include "platform/SendBudget.h"
#include "platform/uv/CloseQueue.h"
#include "platform/uv/FlushQueue.h"
#include "platform/uv/PassBudget.h"
#include "platform/uv/UnsentBudget.h"

#include <uv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::uv {

class TStream;
struct TSignalBox;

class TLoop {
public:
  // Never destroyed. A host may end through exit() with connections still
  // open (Qt does when its display goes), and the destructors of those
  // connections, run among the static ones, still reach the loop; the system
  // reclaims it all. Inline: every send asks for it.
  static TLoop& Instance() {
    static TLoop& loop = *new TLoop();
    return loop;
  }
  TLoop(const TLoop&) = delete;
  TLoop& operator=(const TLoop&) = delete;

  uv_loop_t* Raw() { return &Loop; }

  // Every read of every connection lands here; a read event consumes it
  // before the next read.
  uv_buf_t ReadBuffer();
  void BeginRead(const TStream& stream, std::string_view data);
  void EndRead();
  std::string_view ReadOf(const TStream& stream) const;

  TFlushQueue& Flushes() { return FlushQueue; }
  TCloseQueue& Closes() { return CloseQueue; }
  TPassBudget& Passes() { return PassBudget; }
  TUnsentBudget& Unsent() { return UnsentBudget; }
  TSendBudget& Budget() { return UnsentBudget.Counts(); }

  // Keeps a closed connection alive until the event in progress has returned.
  void Bury(std::unique_ptr<TConnection> connection);
  // Scratch for the buffers of one write; libuv copies them.
  std::vector<uv_buf_t>& WriteBuffers() { return Buffers; }

  void AddSignal(int signum, std::function<void()> handler);
  bool HasDeferredWork() const {
    return !FlushQueue.Empty() || !CloseQueue.Empty() || !Graveyard.empty() ||
           !PassBudget.Empty() || !UnsentBudget.Empty();
  }

private:
  TLoop();
  ~TLoop();
  static void OnIdlePhase(uv_handle_t* handle);
  void RunDeferred();

  uv_loop_t Loop{};
  uv_prepare_t BeforePoll{};
  uv_check_t AfterPoll{};
  TFlushQueue FlushQueue;
  TCloseQueue CloseQueue;
  TPassBudget PassBudget;
  TUnsentBudget UnsentBudget;
  std::vector<uv_buf_t> Buffers;
  std::vector<std::unique_ptr<TConnection>> Graveyard;
  std::vector<std::unique_ptr<TSignalBox>> Signals;
  const TStream* Reader = nullptr;
  std::string_view ReadData;
  std::array<char, 64 * 1024> Buffer{};
};

// Reports without letting a throwing report handler unwind into libuv.
void ReportSafely(const std::string& message) noexcept;

// The text of a libuv error code.
std::string ErrorText(int uvCode);

// Runs a libuv callback's body, or an event handler: whatever it throws is
// reported and goes no further.
template <class TBody> void Guarded(TBody&& body) noexcept {
  try {
    std::forward<TBody>(body)();
  } catch (const std::exception& error) {
    ReportSafely(error.what());
  } catch (...) {
    ReportSafely("an event handler threw an exception that is not a std::exception");
  }
}

template <class THandler, class... TArgs> void Raise(const THandler& handler, TArgs&&... args) {
  if (handler) Guarded([&] { handler(std::forward<TArgs>(args)...); });
}

} // namespace platform::uv
