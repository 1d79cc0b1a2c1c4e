#include "platform/SendBudget.h"

namespace platform {

TSendBudget::TSendBudget() {
  SetMax(TSendClass::Client, NodeMaxUnsentBytes);
  SetMax(TSendClass::Link, NodeMaxLinkUnsentBytes);
}

void TSendBudget::Join(TSendHolder& holder, TSendClass c) {
  if (holder.InBudget()) Leave(holder);
  std::vector<TSendHolder*>& list = Holders[Index(c)];
  holder.Class = c;
  holder.Slot = list.size();
  holder.Counted = 0;
  list.push_back(&holder);
}

void TSendBudget::Leave(TSendHolder& holder) {
  if (!holder.InBudget()) return;
  Count(holder, 0);
  std::vector<TSendHolder*>& list = Holders[Index(holder.Class)];
  list[holder.Slot] = list.back();
  list[holder.Slot]->Slot = holder.Slot;
  list.pop_back();
  holder.Slot = TSendHolder::NotJoined;
}

void TSendBudget::HoldShared(const std::string& text, TSendClass c) {
  TSharedHold& hold = Shared[&text];
  if (hold.Holders[0] + hold.Holders[1] == 0) hold.Bytes = SharedSize(text);
  if (hold.Holders[Index(c)]++ == 0) Totals[Index(c)] += hold.Bytes;
}

void TSendBudget::ReleaseShared(const std::string& text, TSendClass c) {
  const auto found = Shared.find(&text);
  if (found == Shared.end() || found->second.Holders[Index(c)] == 0) return;
  TSharedHold& hold = found->second;
  if (--hold.Holders[Index(c)] == 0) Totals[Index(c)] -= hold.Bytes;
  if (hold.Holders[0] + hold.Holders[1] == 0) Shared.erase(found);
}

void TSendBudget::WinBack(TSendClass c, std::size_t bytes) {
  // Giving back changes counts, never the list.
  for (TSendHolder* holder : Holders[Index(c)]) holder->GiveBackKept();
  while (Total(c) + bytes > Max(c)) {
    TSendHolder* largest = LargestUnsent(c);
    if (!largest) return;
    largest->Shed();
    Leave(*largest); // whatever the holder did, it counts no more
  }
}

TSendHolder* TSendBudget::LargestUnsent(TSendClass c) const {
  TSendHolder* largest = nullptr;
  std::size_t most = 0;
  for (TSendHolder* holder : Holders[Index(c)]) {
    if (const std::size_t unsent = holder->UnsentBytes(); unsent > most) {
      most = unsent;
      largest = holder;
    }
  }
  return largest;
}

} // namespace platform
