#include "relaycore/CServerMessage.h"

#include "platform/Platform.h"
#include "relaycore/Common.h"
#include "relaycore/Wire.h"

#include <cstring>
#include <random>

namespace relay {

std::uint64_t HashBytes(std::string_view bytes, std::uint64_t seed) {
  // A multiply-xorshift hash over 8-byte words (after MurmurHash64A).
  constexpr std::uint64_t m = 0xC6A4A7935BD1E995ull;
  std::uint64_t h = seed ^ (bytes.size() * m);
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t k;
    std::memcpy(&k, bytes.data() + i, 8);
    k *= m;
    k ^= k >> 47;
    k *= m;
    h ^= k;
    h *= m;
  }
  std::uint64_t tail = 0;
  for (std::size_t j = bytes.size(); j > i; --j) {
    tail = (tail << 8) | static_cast<unsigned char>(bytes[j - 1]);
  }
  h ^= tail;
  h *= m;
  h ^= h >> 47;
  h *= m;
  h ^= h >> 47;
  return h;
}

// The seed is secret, so a peer cannot make two different frames look alike.
TRecentFrames::TRecentFrames()
    : Seed((std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()) {}

bool TRecentFrames::Remember(std::string_view payload, std::int64_t now) {
  std::uint64_t hash = HashBytes(payload, Seed);
  if (hash == 0) hash = 1; // zero marks a free slot
  while (!InOrder.empty() && now - InOrder.front().At > MaxAgeMilliseconds) ForgetOldest();
  if (!Table.empty() && Contains(hash)) return false;
  if (InOrder.size() == Capacity) ForgetOldest();
  if (2 * (InOrder.size() + 1) > Table.size()) Grow();
  Insert(hash);
  InOrder.push_back({hash, now});
  return true;
}

void TRecentFrames::ForgetOldest() {
  Erase(InOrder.front().Hash);
  InOrder.pop_front();
}

void TRecentFrames::Grow() {
  std::vector<std::uint64_t> old;
  old.swap(Table);
  Table.assign(old.empty() ? 1024 : old.size() * 2, 0);
  for (std::uint64_t h : old) {
    if (h != 0) Insert(h);
  }
}

bool TRecentFrames::Contains(std::uint64_t hash) const {
  for (std::size_t i = Slot(hash);; i = (i + 1) & (Table.size() - 1)) {
    if (Table[i] == hash) return true;
    if (Table[i] == 0) return false;
  }
}

void TRecentFrames::Insert(std::uint64_t hash) {
  std::size_t i = Slot(hash);
  while (Table[i] != 0) i = (i + 1) & (Table.size() - 1);
  Table[i] = hash;
}

// Backward-shift deletion keeps every remaining hash reachable from its
// home slot without tombstones.
void TRecentFrames::Erase(std::uint64_t hash) {
  const std::size_t mask = Table.size() - 1;
  std::size_t hole = Slot(hash);
  while (Table[hole] != hash) hole = (hole + 1) & mask;
  for (std::size_t next = (hole + 1) & mask; Table[next] != 0; next = (next + 1) & mask) {
    const std::size_t home = Slot(Table[next]);
    // Move it back when its home is not cyclically within (hole, next].
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      Table[hole] = Table[next];
      hole = next;
    }
  }
  Table[hole] = 0;
}

TServerMessage& TServerMessageList::Add() {
  return *Entries.emplace_back(std::make_unique<TServerMessage>());
}

int TServerMessageList::IndexOfOrigin(std::string_view origin) const {
  auto it = ByOrigin.find(origin);
  return it == ByOrigin.end() ? -1 : it->second;
}

bool TServerMessageList::IsNewMessage(std::string_view origin, std::string_view timestamp,
                                      std::string_view payload) {
  if (origin == NodeIdentity) return false;
  const int index = IndexOfOrigin(origin);
  if (index >= 0) {
    // Byte-wise, unsigned, a proper prefix first: what string_view compares.
    // A frame stamped with the very first timestamp may be another message
    // of that millisecond; the repeat rule below tells it from a copy.
    if (timestamp < std::string_view(Items(index).Timestamp)) return false;
  } else if (Entries.size() < MaxOrigins) {
    TServerMessage& entry = Add();
    entry.Origin.assign(origin);
    entry.Timestamp.assign(timestamp);
    ByOrigin.emplace(entry.Origin, Count() - 1);
  }
  return Recent.Remember(payload, ToUnixMilliseconds(platform::NowUtc()));
}

void TServerMessageList::Clear() {
  ByOrigin.clear();
  Entries.clear();
}

const std::string& TSendTimestamps::Next(std::string_view carriedFrame) {
  const std::int64_t now = ToUnixMilliseconds(platform::NowUtc());
  Issued.erase(Issued.begin(), Issued.lower_bound(now));
  const std::uint64_t hash = HashBytes(carriedFrame, Seed);
  std::int64_t at = now;
  while (!Issued[at].insert(hash).second) ++at;
  if (at != FormattedAt) {
    Formatted = FormatTimestamp(FromUnixMilliseconds(at));
    FormattedAt = at;
  }
  return Formatted;
}

} // namespace relay
