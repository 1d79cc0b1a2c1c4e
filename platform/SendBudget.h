// The node's two budgets of unsent bytes, one for clients and one for
// server links, and the rule both platforms follow when a send would pass
// one: what counts (each connection's own buffers as it reports them, each
// shared text once), who gives memory back (only connections of the budget
// passed) and in which order (every kept buffer first, then the connection
// holding the most bytes actually unsent, never one holding none).
#pragma once

#include "platform/Platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

// Whose budget a connection's unsent bytes count toward.
enum class TSendClass : std::uint8_t { Client, Link };

class TSendBudget;

// A connection as the budget sees it.
class TSendHolder {
public:
  // Bytes queued and not yet written, shared texts at their full length.
  virtual std::size_t UnsentBytes() const = 0;
  // Gives back the buffers it keeps for later writes with nothing unsent in
  // them, and counts what is left.
  virtual void GiveBackKept() = 0;
  // Drops every unsent byte at once and takes no more: its sends do nothing
  // and it reads as not connected. Its error and disconnect events wait
  // until the event in progress has returned. Leaves the budget.
  virtual void Shed() = 0;

  bool InBudget() const { return Slot != NotJoined; }

protected:
  TSendHolder() = default;
  ~TSendHolder() = default;
  TSendHolder(const TSendHolder&) = delete;
  TSendHolder& operator=(const TSendHolder&) = delete;

private:
  friend class TSendBudget;
  static constexpr std::size_t NotJoined = static_cast<std::size_t>(-1);
  TSendClass Class = TSendClass::Link;
  std::size_t Slot = NotJoined;
  std::size_t Counted = 0; // its own bytes, as last added to its budget's total
};

class TSendBudget {
public:
  TSendBudget();

  std::size_t Total(TSendClass c) const { return Totals[Index(c)]; }
  std::size_t Max(TSendClass c) const { return Maxima[Index(c)]; }
  void SetMax(TSendClass c, std::size_t bytes) { Maxima[Index(c)] = bytes; }

  // A connected holder joins the budget of its class; it leaves when it
  // closes or is shed, its bytes uncounted.
  void Join(TSendHolder& holder, TSendClass c);
  void Leave(TSendHolder& holder);
  // Brings the holder's own bytes (buffers, not shared texts) as counted up
  // to date; nothing for a holder outside the budget.
  void Count(TSendHolder& holder, std::size_t own) {
    if (!holder.InBudget()) return;
    std::size_t& total = Totals[Index(holder.Class)];
    total = total - holder.Counted + own;
    holder.Counted = own;
  }

  // A shared text counts once toward each budget whose connections hold it,
  // from the first hold to the release of the last, at the memory it takes.
  void HoldShared(const std::string& text, TSendClass c);
  void ReleaseShared(const std::string& text, TSendClass c);
  bool SharedHeld(const std::string& text, TSendClass c) const {
    const auto found = Shared.find(&text);
    return found != Shared.end() && found->second.Holders[Index(c)] > 0;
  }
  static std::size_t SharedSize(const std::string& text) { return text.capacity(); }

  // Makes room in the budget of class `c` for `bytes` more when they do not
  // fit: first every kept buffer of that class is given back, then the
  // holder of the most unsent bytes is shed, and the next, until they fit or
  // none holds any. The send then goes ahead within its own connection's
  // bound, unless it was its connection that was shed. Inline: every send
  // asks.
  void MakeRoom(TSendClass c, std::size_t bytes) {
    if (Total(c) + bytes > Max(c)) WinBack(c, bytes);
  }

private:
  struct TSharedHold {
    std::array<std::size_t, 2> Holders{};
    std::size_t Bytes = 0; // as added to each holding budget's total
  };
  static std::size_t Index(TSendClass c) { return static_cast<std::size_t>(c); }
  void WinBack(TSendClass c, std::size_t bytes);
  TSendHolder* LargestUnsent(TSendClass c) const;

  std::array<std::size_t, 2> Totals{};
  std::array<std::size_t, 2> Maxima{};
  std::array<std::vector<TSendHolder*>, 2> Holders;
  std::unordered_map<const std::string*, TSharedHold> Shared;
};

} // namespace platform
