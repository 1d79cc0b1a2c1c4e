// The duplicate filter: decides which server frames are new to this node.
// A frame is refused when it comes from this node itself, when the clock part
// of its timestamp is earlier than that of the first one accepted from its
// origin, or when it is an exact repeat of a frame accepted in the last minute
// (a copy that came round a cycle of links by another path). Distinct frames
// that share the first timestamp all pass: an origin may send several
// messages in its first millisecond, or right after its LOGIN.
//
// Also here: the stamps this node puts on the server frames it creates.
#pragma once

#include "platform/LargeBlock.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace relay {

class TServerMessage {
public:
  std::string Origin;
  std::string Timestamp; // of the first frame accepted from Origin
};

// A timestamp as the repeat memory keeps it: its first MaxBytes bytes (a
// clock part and a counter), standing for every longer text that begins so
// when the timestamp was cut.
struct TStampKey {
  static constexpr std::size_t MaxBytes = 23;
  std::array<char, MaxBytes> Bytes{};
  std::uint8_t Length = 0;
  bool Cut = false;

  static TStampKey Of(std::string_view stamp);
  std::string_view Text() const { return {Bytes.data(), Length}; }
  // Whether stamp sorts at or below every text this key stands for.
  bool Covers(std::string_view stamp) const;
  bool SortsAfter(const TStampKey& other) const;
};

// A first-in first-out queue in one block that doubles as it fills and is
// kept when it empties, so that a steady flow allocates nothing.
template <class T> class TRing {
public:
  bool empty() const { return Used == 0; }
  std::size_t size() const { return Used; }
  const T& front() const { return Items[Head]; }
  void pop_front() {
    Head = (Head + 1) & (Items.size() - 1);
    --Used;
  }
  void push_back(const T& item) {
    if (Used == Items.size()) Grow();
    Items[(Head + Used) & (Items.size() - 1)] = item;
    ++Used;
  }

private:
  void Grow() {
    std::vector<T> grown(Items.empty() ? 1024 : Items.size() * 2);
    for (std::size_t i = 0; i < Used; ++i) grown[i] = Items[(Head + i) & (Items.size() - 1)];
    Items.swap(grown);
    Head = 0;
  }
  std::vector<T> Items; // a power of two in size
  std::size_t Head = 0;
  std::size_t Used = 0;
};

// Exact repeats of recently accepted frames, by a keyed 64-bit hash of their
// payload. Holds at most Capacity frames and forgets each after MaxAge of the
// monotonic clock, the oldest first. The hashes sit in an open-addressing
// table (linear probing, a power-of-two size kept at most half full, grown as
// needed), so a frame costs about one cache miss.
//
// A frame forgotten before its MaxAge (the memory was full) could still come
// back as a late copy and be taken for new, and in a cycle of links go round
// for ever. So each origin keeps a floor, the latest timestamp forgotten that
// way: its frames at or below it are refused. Origins are small integers the
// caller chooses, below MaxOriginKeys.
class TRecentFrames {
public:
  // Sized so that the table (2 MiB) stays within the reach of the CPU's
  // caches and TLB: every frame a link reads makes two random accesses into
  // it, and with a table eight times larger a busy link's receiving node
  // relayed 10-15 % fewer frames a second.
  // At a million frames a second it still holds over a tenth of a second of
  // a flood, and a copy that comes round a cycle later than that is still
  // refused by its origin's floor.
  static constexpr std::size_t Capacity = 1u << 17;
  static constexpr std::int64_t MaxAgeMilliseconds = 60'000;
  static constexpr std::uint32_t MaxOriginKeys = 65'537;

  TRecentFrames();
  // The keyed hash a payload is known by; never 0.
  std::uint64_t HashOf(std::string_view payload) const;
  // True, and remembered, when no payload with this hash was accepted recently.
  bool Remember(std::uint64_t hash, std::int64_t nowMilliseconds, std::uint32_t origin,
                std::string_view timestamp);
  bool Remember(std::string_view payload, std::int64_t nowMilliseconds, std::uint32_t origin,
                std::string_view timestamp) {
    return Remember(HashOf(payload), nowMilliseconds, origin, timestamp);
  }
  // Fetches the slot this hash's lookup will read, ahead of Remember.
  void Prefetch(std::uint64_t hash) const;
  // Whether the origin's floor refuses a frame with this timestamp.
  bool BelowFloor(std::uint32_t origin, std::string_view timestamp) const;
  // Frames forgotten before their MaxAge, since creation.
  std::uint64_t ForgottenEarly() const { return EarlyCount; }
  std::size_t Size() const { return InOrder.size(); }

private:
  struct TSeen {
    std::uint64_t Hash;
    std::int64_t At;
    std::uint32_t Origin;
    TStampKey Stamp;
  };
  struct TFloor {
    bool Set = false;
    TStampKey Stamp;
  };
  void ForgetOldest();
  void RaiseFloor(const TSeen& seen);
  void Grow();
  // The mask fits a std::size_t, so the slot does, on 32-bit builds too.
  std::size_t Slot(std::uint64_t hash) const {
    return static_cast<std::size_t>(hash & (Table.size() - 1));
  }
  bool Contains(std::uint64_t hash) const;
  void Insert(std::uint64_t hash);
  void Erase(std::uint64_t hash);

  std::uint64_t Seed;
  platform::TLargeBlock TableMemory;
  std::span<std::uint64_t> Table; // in TableMemory; 0 marks a free slot
  TRing<TSeen> InOrder;           // oldest first
  std::vector<TFloor> Floors;     // by origin; grown as origins appear
  std::uint64_t EarlyCount = 0;
};

// The stamps of the server frames this node creates, one maker per process
// (owned by the duplicate filter, which both kinds of link reach).
//
// A stamp's clock part is the UTC clock text of the later of now and the last
// clock part issued, so a clock stepped back never repeats a stamp and never
// goes below one a peer already saw. A FORWARD frame whose carried bytes were
// already stamped within that clock part gets a 6-digit counter after it
// (000001, 000002, ...: its repeats there), so that peers do not take it for
// a copy; byte-wise, such a stamp sorts after its millisecond and before the
// next. Past MaxCounter repeats the clock part moves on by a millisecond.
// Only the current clock part's frames are kept: O(1) a frame, and memory for
// at most MaxDistinctPerClockPart frames (more move the clock part on too).
class TSendTimestamps {
public:
  static constexpr std::uint32_t MaxCounter = 999'999;
  static constexpr std::size_t MaxDistinctPerClockPart = 1u << 16;

  // The stamp of a FORWARD frame carrying these bytes; valid until the next call.
  const std::string& Next(std::string_view carriedFrame);
  // The clock part alone, as a LOGIN frame carries it.
  const std::string& ClockPart();
  // While held, stamps take the clock from this reading, not from the clock.
  void HoldClock(std::int64_t unixMilliseconds) { Held = unixMilliseconds; }
  void ReleaseClock() { Held.reset(); }

private:
  struct TSlot {
    std::uint64_t Hash = 0;
    std::uint32_t Repeats = 0;
    std::uint32_t Generation = 0; // the slot is in use when it is the current one
  };
  void CatchUp();
  void MoveTo(std::int64_t milliseconds);
  // The repeat count of that hash within the current clock part, inserted
  // at 0 when absent; found says which.
  std::uint32_t& RepeatsOf(std::uint64_t hash, bool& found);
  void Grow();

  std::int64_t Issued =
      std::numeric_limits<std::int64_t>::min(); // the last clock part, in Unix milliseconds
  std::optional<std::int64_t> Held;
  std::string Clock; // Issued as text
  std::string Stamp;
  std::vector<TSlot> Slots;
  std::uint32_t Generation = 1;
  std::size_t Used = 0; // slots of the current generation
};

class TServerMessageList {
public:
  // Origins recorded at most; see IsNewMessage for what happens beyond.
  static constexpr std::size_t MaxOrigins = 65'536;
  // The first bytes of a timestamp, compared with the first one of its origin.
  static constexpr std::size_t ClockPartLength = 17;

  // One read of a connection, open while its frames are handled. Its
  // server frames are judged at the time the read began, the FORWARD frames
  // it makes are stamped from the UTC clock read then, and a frame
  // prefetched during it is hashed once: its bytes stay in place until the
  // read ends.
  class TRead {
  public:
    explicit TRead(TServerMessageList& list);
    ~TRead();
    TRead(const TRead&) = delete;
    TRead& operator=(const TRead&) = delete;

  private:
    TServerMessageList& List;
  };

  TServerMessageList() = default;
  TServerMessageList(const TServerMessageList&) = delete;
  TServerMessageList& operator=(const TServerMessageList&) = delete;
  ~TServerMessageList() { Clear(); }

  TServerMessage& Add();
  TServerMessage& Items(int index) { return *Entries.at(static_cast<std::size_t>(index)); }
  int Count() const { return static_cast<int>(Entries.size()); }
  int IndexOfOrigin(std::string_view origin) const;
  // True when the server frame with this payload is to be handled. Records
  // the first sight of an origin; once MaxOrigins are recorded, frames of a
  // further origin are judged by the repeat rule alone, with one floor
  // shared by all such origins.
  bool IsNewMessage(std::string_view origin, std::string_view timestamp, std::string_view payload);
  // A frame about to be judged: its lookup's cache miss starts now, while
  // the frame before it is handled.
  void Prefetch(std::string_view payload);
  void Clear();
  std::uint64_t ForgottenEarly() const { return Recent.ForgottenEarly(); }

  // The one stamp maker of this node, for its FORWARD and LOGIN frames.
  TSendTimestamps SendTimestamps;

private:
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::unique_ptr<TServerMessage>> Entries;
  std::unordered_map<std::string, int, THash, std::equal_to<>> ByOrigin;
  struct TPrefetched {
    const char* Data = nullptr;
    std::size_t Size = 0;
    std::uint64_t Hash = 0;
  };
  std::uint64_t HashOf(std::string_view payload) const;
  std::int64_t Now() const;

  int LastFound = -1; // the entry of the last frame judged, or -1
  TRecentFrames Recent;
  std::optional<std::int64_t> ReadAt; // while a read is open
  // Within a read: the frame being judged and the one prefetched after it.
  std::array<TPrefetched, 2> Prefetched{};
  std::size_t NextPrefetched = 0;
};

std::uint64_t HashBytes(std::string_view bytes, std::uint64_t seed);

} // namespace relay
