// The node-wide budget of client input: the unfinished frames waiting in the
// client records' receive buffers and the names the records keep. One
// connection may hold about a MiB of each; the budget bounds their sum, so
// that a crowd of connections cannot make the node hold without limit, and
// finds the client holding the most without looking at every client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace relay {

class TConnectedClient;

// What all client records together may hold of unfinished input and names.
inline constexpr std::size_t MaxClientInputBytes = 256u << 20;

// Owned by the client hub, which outlives every share. Counts, never holds:
// each record's share says what that record holds now. Loop thread only.
class TClientInputBudget {
public:
  // One record's part of the budget, given back when the record goes, so
  // that a record that vanishes inside any send or close is never counted
  // on. Refers to, never owns, its record.
  class TShare {
  public:
    TShare(TClientInputBudget& budget, TConnectedClient& holder);
    ~TShare();
    TShare(const TShare&) = delete;
    TShare& operator=(const TShare&) = delete;

    void Set(std::size_t bytes);
    std::size_t Held() const { return Bytes; }

  private:
    friend class TClientInputBudget;
    TClientInputBudget& Budget;
    TConnectedClient& Holder;
    std::uint64_t Order; // the earlier of two equal holders goes first
    std::size_t Bytes = 0;
    std::size_t Slot = 0; // position in the budget's heap
  };

  TClientInputBudget();
  TClientInputBudget(const TClientInputBudget&) = delete;
  TClientInputBudget& operator=(const TClientInputBudget&) = delete;

  std::size_t Held() const { return HeldBytes; }
  std::size_t Max() const { return MaxBytes; }
  bool Over() const { return HeldBytes > MaxBytes; }
  // The record holding the most, the earliest of equals; nullptr when none
  // holds anything.
  TConnectedClient* Largest() const;

private:
  // Whether a goes before b: it holds more, or as much and came first.
  static bool Before(const TShare& a, const TShare& b);
  void Place(TShare& share, std::size_t slot);
  void SiftUp(TShare& share);
  void SiftDown(TShare& share);
  void Remove(TShare& share);

  // Every share, the one that goes first at the top: a change of one share
  // costs a few steps, however many clients there are.
  std::vector<TShare*> Heap;
  std::size_t HeldBytes = 0;
  const std::size_t MaxBytes;
  std::uint64_t NextOrder = 0;
};

} // namespace relay
