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
  const std::uint64_t hash = HashBytes(payload, Seed);
  while (!InOrder.empty() &&
         (InOrder.size() >= Capacity || now - InOrder.front().At > MaxAgeMilliseconds)) {
    Hashes.erase(InOrder.front().Hash);
    InOrder.pop_front();
  }
  if (!Hashes.insert(hash).second) return false;
  InOrder.push_back({hash, now});
  return true;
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

std::string TSendTimestamps::Next(std::string_view carriedFrame) {
  const std::int64_t now = ToUnixMilliseconds(platform::NowUtc());
  Issued.erase(Issued.begin(), Issued.lower_bound(now));
  const std::uint64_t hash = HashBytes(carriedFrame, Seed);
  std::int64_t at = now;
  while (!Issued[at].insert(hash).second) ++at;
  return FormatTimestamp(FromUnixMilliseconds(at));
}

} // namespace relay
