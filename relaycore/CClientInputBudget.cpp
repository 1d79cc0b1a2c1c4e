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

void SetClientMaxInput(std::size_t bytes) { BoundForNextHub() = bytes; }

TClientInputBudget::TClientInputBudget() : MaxBytes(BoundForNextHub()) {}

TClientInputBudget::TShare::TShare(TClientInputBudget& budget, TConnectedClient& holder)
    : Budget(budget), Holder(holder), Order(budget.NextOrder++), Slot(budget.Heap.size()) {
  Budget.Heap.push_back(this);
  Budget.SiftUp(*this);
}

TClientInputBudget::TShare::~TShare() { Budget.Remove(*this); }

void TClientInputBudget::TShare::Set(std::size_t bytes) {
  // Most reads end on a whole frame and leave the share as it was.
  if (bytes == Bytes) return;
  const bool grew = bytes > Bytes;
  Budget.HeldBytes = Budget.HeldBytes - Bytes + bytes;
  Bytes = bytes;
  if (grew) {
    Budget.SiftUp(*this);
  } else {
    Budget.SiftDown(*this);
  }
}

TConnectedClient* TClientInputBudget::Largest() const {
  if (Heap.empty() || Heap.front()->Bytes == 0) return nullptr;
  return &Heap.front()->Holder;
}

bool TClientInputBudget::Before(const TShare& a, const TShare& b) {
  return a.Bytes != b.Bytes ? a.Bytes > b.Bytes : a.Order < b.Order;
}

void TClientInputBudget::Place(TShare& share, std::size_t slot) {
  Heap[slot] = &share;
  share.Slot = slot;
}

void TClientInputBudget::SiftUp(TShare& share) {
  std::size_t slot = share.Slot;
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / 2;
    if (!Before(share, *Heap[parent])) break;
    Place(*Heap[parent], slot);
    slot = parent;
  }
  Place(share, slot);
}

void TClientInputBudget::SiftDown(TShare& share) {
  std::size_t slot = share.Slot;
  for (;;) {
    const std::size_t left = 2 * slot + 1;
    if (left >= Heap.size()) break;
    const std::size_t right = left + 1;
    const std::size_t child =
        right < Heap.size() && Before(*Heap[right], *Heap[left]) ? right : left;
    if (!Before(*Heap[child], share)) break;
    Place(*Heap[child], slot);
    slot = child;
  }
  Place(share, slot);
}

// The last share takes the place of the one that goes, and moves to where
// it belongs from there.
void TClientInputBudget::Remove(TShare& share) {
  HeldBytes -= share.Bytes;
  TShare& last = *Heap.back();
  Heap.pop_back();
  if (&last == &share) return;
  Place(last, share.Slot);
  SiftUp(last);
  SiftDown(last);
}

} // namespace relay
