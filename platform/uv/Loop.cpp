#include "platform/uv/Loop.h"

#include "platform/uv/ProcessLoop.h"

namespace platform::uv {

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
