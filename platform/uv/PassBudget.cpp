#include "platform/uv/PassBudget.h"

#include "platform/uv/Stream.h"
#include "platform/uv/UvServerSocket.h"

#include <algorithm>
#include <utility>

namespace platform::uv {

// Those listeners that ran out in the last pass take their waiting
// connection now, which lets libuv poll them again.
void TPassBudget::Start() {
  ++Pass;
  ResumeReads();
  auto waiting = std::move(AcceptWaiting);
  AcceptWaiting.clear();
  for (TUvServerSocket* listener : waiting) listener->AcceptWaiting();
}

void TPassBudget::ResumeReads() {
  // A failed restart raises events, which may close other waiting streams:
  // they clear their own slots.
  for (std::size_t i = 0; i < ReadWaiting.size(); ++i) {
    if (TStream* stream = std::exchange(ReadWaiting[i], nullptr)) stream->ResumeReading();
  }
  ReadWaiting.clear();
}

std::size_t TPassBudget::ReadNextPass(TStream& stream) {
  ReadWaiting.push_back(&stream);
  return ReadWaiting.size() - 1;
}

void TPassBudget::ForgetReadNextPass(std::size_t slot) {
  if (slot < ReadWaiting.size()) ReadWaiting[slot] = nullptr;
}

void TPassBudget::AcceptNextPass(TUvServerSocket& listener) { AcceptWaiting.push_back(&listener); }

void TPassBudget::ForgetListener(const TUvServerSocket& listener) {
  std::erase(AcceptWaiting, &listener);
}

} // namespace platform::uv
