// Lets another thread have a handler run on the loop thread, as a host's
// control requests do (a Windows service's come on the dispatcher's thread).
#pragma once

#include <functional>
#include <memory>

namespace platform::uv {

// Made and destroyed on the loop thread; its handle holds the loop open, like
// a listener's. Wake() is safe from any thread: the handler then runs on the
// loop thread at the loop's next pass; wakes that come together may run it once.
class TWaker {
public:
  explicit TWaker(std::function<void()> handler);
  ~TWaker();
  TWaker(const TWaker&) = delete;
  TWaker& operator=(const TWaker&) = delete;

  void Wake();

  struct TBox;

private:
  std::unique_ptr<TBox> Box;
};

} // namespace platform::uv
