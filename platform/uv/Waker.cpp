#include "platform/uv/Waker.h"

#include "platform/uv/Handle.h"
#include "platform/uv/ProcessLoop.h"

#include <stdexcept>

namespace platform::uv {

struct TWaker::TBox {
  uv_async_t Handle{};
  std::function<void()> Handler;
};

TWaker::TWaker(std::function<void()> handler) : Box(NewBox<TBox>()) {
  Box->Handler = std::move(handler);
  const int rc = uv_async_init(TLoop::Instance().Raw(), &Box->Handle, [](uv_async_t* h) {
    Guarded([h] { static_cast<TBox*>(h->data)->Handler(); });
  });
  if (rc < 0) throw std::runtime_error("cannot make a loop waker: " + ErrorText(rc));
}

TWaker::~TWaker() { CloseHandle(std::move(Box)); }

void TWaker::Wake() { uv_async_send(&Box->Handle); }

} // namespace platform::uv
