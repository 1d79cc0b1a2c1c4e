// Owned objects in the order they were added, each taken out in O(1): a
// removal leaves a hole in its slot, holes at the end are dropped at once,
// and the others are squeezed out, order kept, once they outnumber the
// objects. So n removals cost O(n) together (thousands of clients that go
// at once), a walk costs O(objects), and an object's slot stays put from one
// squeeze to the next. Loop thread only.
//
// A walk (range-for) must not take objects out: a squeeze would move the
// slots under it. Whoever may lose objects in the middle of a walk walks a
// copy taken before (see TSnapshotSend).
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform {

// What an object kept in a TSlotList carries: its slot, which the list
// keeps up to date.
class TSlotted {
public:
  std::size_t Slot() const { return SlotIndex; }

private:
  template <class> friend class TSlotList;
  std::size_t SlotIndex = 0;
};

template <class T> class TSlotList {
  using TSlots = std::vector<std::unique_ptr<T>>;

public:
  // Walks the objects in the order they were added, skipping the holes.
  class TWalk {
  public:
    TWalk(const TSlots& slots, std::size_t at) : Slots(&slots), At(at) { Skip(); }
    T& operator*() const { return *(*Slots)[At]; }
    TWalk& operator++() {
      ++At;
      Skip();
      return *this;
    }
    bool operator==(const TWalk& other) const { return At == other.At; }

  private:
    void Skip() {
      while (At < Slots->size() && !(*Slots)[At]) ++At;
    }
    const TSlots* Slots;
    std::size_t At;
  };

  TSlotList() = default;
  TSlotList(const TSlotList&) = delete;
  TSlotList& operator=(const TSlotList&) = delete;

  std::size_t Size() const { return Live; }
  bool Empty() const { return Live == 0; }
  // Every slot of an object is below this.
  std::size_t SlotCount() const { return Slots.size(); }
  // The object in that slot, or nullptr for a hole or a slot past the end.
  T* InSlot(std::size_t slot) const { return slot < Slots.size() ? Slots[slot].get() : nullptr; }
  bool Holds(const T& object) const { return InSlot(object.SlotIndex) == &object; }

  // The n-th object in order (0 is the earliest there). Squeezes the holes
  // out first, so a walk by rank costs O(objects) for the first call after
  // removals and O(1) for each call after it.
  T& Nth(std::size_t n) {
    if (Live != Slots.size()) Squeeze();
    if (n >= Slots.size()) throw std::out_of_range("no object of that rank");
    return *Slots[n];
  }
  // The latest added of those there, which is always in the last slot.
  T& Last() {
    if (Slots.empty()) throw std::out_of_range("no object");
    return *Slots.back();
  }

  T& Add(std::unique_ptr<T> object) {
    assert(object);
    object->SlotIndex = Slots.size();
    ++Live;
    return *Slots.emplace_back(std::move(object));
  }

  // Takes the object out and hands it over, or nullptr when it is not here.
  // The others keep their order; their slots move only if this squeezes.
  std::unique_ptr<T> Take(const T& object) {
    if (!Holds(object)) return nullptr;
    std::unique_ptr<T> taken = std::exchange(Slots[object.SlotIndex], nullptr);
    --Live;
    while (!Slots.empty() && !Slots.back()) Slots.pop_back();
    if (Slots.size() - Live > Live) Squeeze();
    return taken;
  }

  // Takes every object out, in order.
  TSlots TakeAll() {
    Squeeze();
    Live = 0;
    return std::exchange(Slots, TSlots{});
  }

  // Moves the objects down over the holes, order kept: slot == rank after.
  // Out of line: a broadcast asks Nth once a target, and with the loop
  // inlined there every call saved and restored six registers.
  [[gnu::noinline]] void Squeeze() {
    if (Live == Slots.size()) return;
    std::size_t to = 0;
    for (std::size_t from = 0; from < Slots.size(); ++from) {
      if (!Slots[from]) continue;
      Slots[from]->SlotIndex = to;
      if (from != to) Slots[to] = std::exchange(Slots[from], nullptr);
      ++to;
    }
    Slots.resize(to);
  }

  TWalk begin() const { return TWalk(Slots, 0); }
  TWalk end() const { return TWalk(Slots, Slots.size()); }

private:
  TSlots Slots;
  std::size_t Live = 0; // objects, holes not counted
};

} // namespace platform
