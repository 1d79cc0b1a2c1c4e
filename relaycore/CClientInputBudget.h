// The node-wide budget of client input: the unfinished frames waiting in the
// client records' receive buffers and the names the records keep. One
// connection may hold about a MiB of each; the budget bounds their sum, so
// that a crowd of connections cannot make the node hold without limit.
#pragma once

#include <cstddef>

namespace relay {

// What all client records together may hold of unfinished input and names.
inline constexpr std::size_t MaxClientInputBytes = 256u << 20;

// Owned by the client hub, which outlives every share. Counts, never holds:
// each record's share says what that record holds now. Loop thread only.
class TClientInputBudget {
public:
  // One record's part of the budget, given back when the record goes, so
  // that a record that vanishes inside any send or close is never counted
  // on.
  class TShare {
  public:
    explicit TShare(TClientInputBudget& budget) : Budget(budget) {}
    ~TShare() { Set(0); }
    TShare(const TShare&) = delete;
    TShare& operator=(const TShare&) = delete;

    void Set(std::size_t bytes) {
      Budget.HeldBytes = Budget.HeldBytes - Bytes + bytes;
      Bytes = bytes;
    }
    std::size_t Held() const { return Bytes; }

  private:
    TClientInputBudget& Budget;
    std::size_t Bytes = 0;
  };

  TClientInputBudget();
  TClientInputBudget(const TClientInputBudget&) = delete;
  TClientInputBudget& operator=(const TClientInputBudget&) = delete;

  std::size_t Held() const { return HeldBytes; }
  std::size_t Max() const { return MaxBytes; }
  bool Over() const { return HeldBytes > MaxBytes; }

private:
  std::size_t HeldBytes = 0;
  const std::size_t MaxBytes;
};

} // namespace relay
