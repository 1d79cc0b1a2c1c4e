// The program's error boxes: one box per failure, each on a thread of its
// own, so that neither the relay nor the GUI thread's message loop waits
// while it is open (a modal box on the GUI thread would run libuv's loop from
// inside one of its own callbacks). A message that is already on screen does
// not open a second box: a failure that repeats at every timer tick would
// otherwise stack up boxes.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tray::win32 {

class TErrorBoxes {
public:
  // At most this many boxes are open at once; a message beyond them is not shown.
  static constexpr std::size_t MaxOpen = 16;

  TErrorBoxes() = default;
  // Closes the boxes still open.
  ~TErrorBoxes();
  TErrorBoxes(const TErrorBoxes&) = delete;
  TErrorBoxes& operator=(const TErrorBoxes&) = delete;

  // From any thread.
  void Show(const std::string& message);

private:
  struct TBox {
    std::thread Thread;
    std::atomic<unsigned long> ThreadId{0}; // a DWORD
    std::atomic<bool> Closed{false};
  };
  void Run(TBox& box, const std::string& message);
  void JoinClosed();

  std::mutex Mutex;
  std::set<std::string> OpenTexts;
  std::list<std::unique_ptr<TBox>> Boxes;
};

} // namespace tray::win32
