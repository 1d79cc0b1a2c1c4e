// Does the slot list keep its objects in the order they came, find each by
// its slot, and take any of them out at a cost that does not grow with the
// list: slots move only in a squeeze, and n removals move at most n slots?
#include "platform/SlotList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using platform::TSlotList;

struct TItem : platform::TSlotted {
  explicit TItem(int id) : Id(id) {}
  int Id;
};

// The list beside a plain vector of what it should hold, checked after
// every step; counts the slots that moved.
class TModelled {
public:
  void Add(int id) {
    List.Add(std::make_unique<TItem>(id));
    Model.push_back(id);
    Check(/*removed=*/false);
  }
  void Remove(std::size_t rank) {
    const TItem* item = Find(Model.at(rank));
    ASSERT_NE(item, nullptr);
    const std::unique_ptr<TItem> taken = List.Take(*item);
    ASSERT_EQ(taken.get(), item);
    EXPECT_EQ(List.Take(*item), nullptr) << "taken twice";
    Model.erase(Model.begin() + static_cast<std::ptrdiff_t>(rank));
    ++Removals;
    Check(/*removed=*/true);
  }
  std::size_t Size() const { return Model.size(); }

  TSlotList<TItem> List;
  std::vector<int> Model;
  std::size_t Removals = 0;
  std::size_t Moves = 0;

private:
  const TItem* Find(int id) const {
    for (const TItem& item : List)
      if (item.Id == id) return &item;
    return nullptr;
  }
  void Check(bool removed) {
    std::vector<int> walked;
    std::vector<std::size_t> slots;
    for (const TItem& item : List) {
      walked.push_back(item.Id);
      slots.push_back(item.Slot());
      EXPECT_EQ(List.InSlot(item.Slot()), &item);
      EXPECT_TRUE(List.Holds(item));
    }
    ASSERT_EQ(walked, Model);
    EXPECT_EQ(List.Size(), Model.size());
    // A walk costs what is there: never more holes than objects.
    EXPECT_LE(List.SlotCount(), 2 * List.Size());
    // Slots move only in a squeeze, which leaves slot == rank.
    std::size_t moved = 0;
    bool ranked = true;
    for (std::size_t i = 0; i < Model.size(); ++i) {
      ranked = ranked && slots[i] == i;
      const auto was = Before.find(Model[i]);
      if (was != Before.end() && was->second != slots[i]) ++moved;
    }
    if (moved > 0) {
      EXPECT_TRUE(removed && ranked) << "a slot moved outside a squeeze";
    }
    Moves += moved;
    Before.clear();
    for (std::size_t i = 0; i < Model.size(); ++i) Before[Model[i]] = slots[i];
  }
  std::map<int, std::size_t> Before;
};

struct TOrderCase {
  const char* Name;
  // The rank to take out next, of the `size` objects there.
  std::size_t (*Next)(std::size_t size, std::mt19937& random);
};

class SlotListRemoval : public testing::TestWithParam<TOrderCase> {};

TEST_P(SlotListRemoval, KeepsOrderAndMovesAtMostOneSlotPerRemoval) {
  constexpr int Count = 600;
  std::mt19937 random(29);
  TModelled list;
  for (int id = 0; id < Count; ++id) list.Add(id);
  // Half go, then as many come as went, then all go: new ones at the end.
  while (list.Size() > Count / 2) list.Remove(GetParam().Next(list.Size(), random));
  for (int id = Count; id < Count + Count / 2; ++id) list.Add(id);
  while (list.Size() > 0) list.Remove(GetParam().Next(list.Size(), random));
  EXPECT_EQ(list.Removals, static_cast<std::size_t>(Count + Count / 2));
  EXPECT_LE(list.Moves, list.Removals);
  EXPECT_EQ(list.List.SlotCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SlotListRemoval,
    testing::Values(
        TOrderCase{"FirstFirst", [](std::size_t, std::mt19937&) -> std::size_t { return 0; }},
        TOrderCase{"LastFirst", [](std::size_t n, std::mt19937&) { return n - 1; }},
        TOrderCase{"Middle", [](std::size_t n, std::mt19937&) { return n / 2; }},
        TOrderCase{"SecondEach",
                   [](std::size_t n, std::mt19937&) -> std::size_t { return n > 1 ? 1 : 0; }},
        TOrderCase{"Random",
                   [](std::size_t n, std::mt19937& random) {
                     return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
                   }}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST(SlotList, NthCountsRanksAcrossHolesAndLastIsTheLatest) {
  TSlotList<TItem> list;
  std::vector<TItem*> items;
  for (int id = 0; id < 8; ++id) items.push_back(&list.Add(std::make_unique<TItem>(id)));
  // Three holes among five: no squeeze yet, so the slots stand.
  for (int id : {1, 4, 6}) list.Take(*items[static_cast<std::size_t>(id)]);
  EXPECT_EQ(items[7]->Slot(), 7u);
  EXPECT_EQ(&list.Last(), items[7]);
  std::vector<int> ranked;
  for (std::size_t n = 0; n < list.Size(); ++n) ranked.push_back(list.Nth(n).Id);
  EXPECT_EQ(ranked, (std::vector<int>{0, 2, 3, 5, 7}));
  EXPECT_THROW(list.Nth(5), std::out_of_range);
  // Taking the latest drops the holes behind it too: Last is the one before.
  list.Take(*items[7]);
  EXPECT_EQ(&list.Last(), items[5]);
  EXPECT_EQ(list.SlotCount(), list.Size());
}

TEST(SlotList, AnObjectOfAnotherListOrTakenOutIsNotHeld) {
  TSlotList<TItem> one;
  TSlotList<TItem> other;
  TItem& first = one.Add(std::make_unique<TItem>(1));
  TItem& stranger = other.Add(std::make_unique<TItem>(2)); // in slot 0 of its own list
  EXPECT_FALSE(one.Holds(stranger));
  EXPECT_EQ(one.Take(stranger), nullptr);
  EXPECT_EQ(&one.Nth(0), &first);
  const TItem never(3); // in no list: its slot says 0
  EXPECT_EQ(one.Take(never), nullptr);
  EXPECT_EQ(one.Size(), 1u);
}

} // namespace
