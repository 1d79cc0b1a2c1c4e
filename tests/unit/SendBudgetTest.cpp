// Does the rule both platforms follow when a send would pass a node budget
// win memory back in its order: every kept buffer first, then the holder of
// the most bytes actually unsent, never one holding none, and only within
// the budget passed?
#include "platform/SendBudget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::TSendBudget;
using platform::TSendClass;
using TLog = std::vector<std::string>;

// A connection as scripted by the case: what it holds unsent, the memory its
// own buffers take, and the part of that kept with nothing in it.
class THolder final : public platform::TSendHolder {
public:
  THolder(std::string name, TSendBudget& budget, TLog& log)
      : Name(std::move(name)), Budget(budget), Log(log) {}
  ~THolder() { Budget.Leave(*this); }
  THolder(const THolder&) = delete;
  THolder& operator=(const THolder&) = delete;

  void Join(TSendClass c, std::size_t unsent, std::size_t own, std::size_t kept) {
    Unsent = unsent;
    Own = own;
    Kept = kept;
    Budget.Join(*this, c);
    Budget.Count(*this, Own);
  }
  std::size_t UnsentBytes() const override { return Unsent; }
  void GiveBackKept() override {
    if (Kept == 0) return;
    Log.push_back(Name + ":gave");
    Own -= Kept;
    Kept = 0;
    Budget.Count(*this, Own);
  }
  void Shed() override {
    Log.push_back(Name + ":shed");
    Unsent = 0;
    Budget.Leave(*this);
  }

private:
  std::string Name;
  TSendBudget& Budget;
  TLog& Log;
  std::size_t Unsent = 0;
  std::size_t Own = 0;
  std::size_t Kept = 0;
};

struct THolding {
  const char* Name;
  TSendClass Class;
  std::size_t Unsent;
  std::size_t Own;
  std::size_t Kept;
};

constexpr TSendClass Client = TSendClass::Client;
constexpr TSendClass Link = TSendClass::Link;

TEST(SendBudget, WinsMemoryBackInItsOrder) {
  struct TCase {
    const char* Name;
    std::vector<THolding> Holdings;
    TSendClass SendClass;
    std::size_t SendBytes;
    TLog Expected;
    std::size_t ClientTotalAfter;
  };
  // Both budgets are 100 bytes.
  const TCase cases[] = {
      {"it fits: nothing given back",
       {{"a", Client, 30, 40, 10}, {"b", Client, 20, 20, 0}},
       Client,
       40,
       {},
       60},
      {"kept buffers first, then nobody needs to go",
       {{"a", Client, 0, 40, 40}, {"b", Client, 30, 30, 0}, {"c", Client, 20, 24, 4}},
       Client,
       20,
       {"a:gave", "c:gave"},
       50},
      {"the most unsent goes, not the most memory",
       {{"a", Client, 10, 60, 0}, {"b", Client, 30, 32, 0}},
       Client,
       20,
       {"b:shed"},
       60},
      {"the next largest until it fits",
       {{"a", Client, 25, 25, 0}, {"b", Client, 40, 40, 0}, {"c", Client, 30, 30, 0}},
       Client,
       50,
       {"b:shed", "c:shed"},
       25},
      {"never one holding nothing unsent",
       {{"a", Client, 0, 80, 0}, {"b", Client, 5, 5, 0}},
       Client,
       30,
       {"b:shed"},
       80},
      {"links holding the excess shed no client",
       {{"a", Client, 20, 20, 10}, {"l", Link, 400, 400, 0}},
       Client,
       50,
       {},
       20},
      {"past the links' budget, the link holding the most",
       {{"a", Client, 60, 60, 0}, {"l", Link, 50, 50, 0}, {"m", Link, 30, 40, 8}},
       Link,
       30,
       {"m:gave", "l:shed"},
       60},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSendBudget budget;
    budget.SetMax(Client, 100);
    budget.SetMax(Link, 100);
    TLog log;
    std::vector<std::unique_ptr<THolder>> holders;
    for (const THolding& h : c.Holdings) {
      holders.push_back(std::make_unique<THolder>(h.Name, budget, log));
      holders.back()->Join(h.Class, h.Unsent, h.Own, h.Kept);
    }
    budget.MakeRoom(c.SendClass, c.SendBytes);
    EXPECT_EQ(log, c.Expected);
    EXPECT_EQ(budget.Total(Client), c.ClientTotalAfter);
  }
}

TEST(SendBudget, ASharedTextCountsOnceInEachBudgetThatHoldsIt) {
  TSendBudget budget;
  const std::string text(20000, 's');
  const std::size_t size = TSendBudget::SharedSize(text);
  budget.HoldShared(text, Client);
  budget.HoldShared(text, Client);
  EXPECT_EQ(budget.Total(Client), size);
  EXPECT_EQ(budget.Total(Link), 0u);
  budget.HoldShared(text, Link);
  EXPECT_EQ(budget.Total(Link), size);
  EXPECT_TRUE(budget.SharedHeld(text, Link));
  budget.ReleaseShared(text, Client);
  EXPECT_EQ(budget.Total(Client), size) << "one client still holds it";
  budget.ReleaseShared(text, Client);
  EXPECT_EQ(budget.Total(Client), 0u);
  EXPECT_FALSE(budget.SharedHeld(text, Client));
  EXPECT_EQ(budget.Total(Link), size);
  budget.ReleaseShared(text, Link);
  budget.ReleaseShared(text, Link); // one release too many changes nothing
  EXPECT_EQ(budget.Total(Link), 0u);
}

} // namespace
