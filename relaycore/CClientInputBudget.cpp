#include "relaycore/CClientInputBudget.h"

#include "relaycore/TestHooks.h"

namespace relay {
namespace {

// MaxClientInputBytes, or what a test set before the hub was made.
std::size_t& BoundForNextHub() {
  static std::size_t bound = MaxClientInputBytes;
  return bound;
}

} // namespace

TClientInputBudget::TClientInputBudget() : MaxBytes(BoundForNextHub()) {}

void SetClientMaxInput(std::size_t bytes) { BoundForNextHub() = bytes; }

} // namespace relay
