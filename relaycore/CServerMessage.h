// The duplicate filter: decides which server frames are new to this node.
// A frame is refused when it comes from this node itself, when its timestamp
// is earlier than the first one accepted from its origin, or when it is an
// exact repeat of a frame accepted in the last minute (a copy that came round
// a cycle of links by another path). Distinct frames that share the first
// timestamp all pass: an origin may send several messages in its first
// millisecond, or right after its LOGIN.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace relay {

class TServerMessage {
public:
  std::string Origin;
  std::string Timestamp; // of the first frame accepted from Origin
};

// Exact repeats of recently accepted frames, by a keyed 64-bit hash of their
// payload. Holds at most Capacity frames and forgets each after MaxAge, the
// oldest first. The hashes sit in an open-addressing table (linear probing,
// a power-of-two size kept at most half full, grown as needed), so a frame
// costs about one cache miss.
class TRecentFrames {
public:
  static constexpr std::size_t Capacity = 1u << 20;
  static constexpr std::int64_t MaxAgeMilliseconds = 60'000;

  TRecentFrames();
  // True, and remembered, when no equal payload was accepted recently.
  bool Remember(std::string_view payload, std::int64_t nowMilliseconds);

private:
  struct TSeen {
    std::uint64_t Hash;
    std::int64_t At;
  };
  void ForgetOldest();
  void Grow();
  std::size_t Slot(std::uint64_t hash) const { return hash & (Table.size() - 1); }
  bool Contains(std::uint64_t hash) const;
  void Insert(std::uint64_t hash);
  void Erase(std::uint64_t hash);

  std::uint64_t Seed;
  std::vector<std::uint64_t> Table; // 0 marks a free slot
  std::deque<TSeen> InOrder;        // oldest first
};

class TServerMessageList {
public:
  // Origins recorded at most; see IsNewMessage for what happens beyond.
  static constexpr std::size_t MaxOrigins = 65'536;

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
  // further origin are judged by the repeat rule alone.
  bool IsNewMessage(std::string_view origin, std::string_view timestamp, std::string_view payload);
  void Clear();

private:
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::unique_ptr<TServerMessage>> Entries;
  std::unordered_map<std::string, int, THash, std::equal_to<>> ByOrigin;
  TRecentFrames Recent;
};

// Timestamps for the FORWARD frames this node creates. Two identical frames
// must not carry the same timestamp, or peers would take the second for a
// copy of the first: a repeat within one millisecond takes the next free
// millisecond. Distinct frames always get the clock's own time.
class TSendTimestamps {
public:
  // The text stays valid until the next call.
  const std::string& Next(std::string_view carriedFrame);

private:
  // Hashes of the frames issued at each millisecond from the clock's current
  // one on; earlier ones are dropped as the clock moves.
  std::map<std::int64_t, std::unordered_set<std::uint64_t>> Issued;
  std::uint64_t Seed = 0x9E3779B97F4A7C15ull;
  // Under load many frames share a millisecond: format it once.
  std::int64_t FormattedAt = -1;
  std::string Formatted;
};

std::uint64_t HashBytes(std::string_view bytes, std::uint64_t seed);

} // namespace relay
