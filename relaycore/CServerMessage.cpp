#include "relaycore/CServerMessage.h"

#include "platform/Platform.h"
#include "relaycore/Common.h"
#include "relaycore/Wire.h"

#include <cstring>
#include <random>
#include <utility>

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

TStampKey TStampKey::Of(std::string_view stamp) {
  TStampKey key;
  key.Cut = stamp.size() > MaxBytes;
  key.Length = static_cast<std::uint8_t>(key.Cut ? MaxBytes : stamp.size());
  std::memcpy(key.Bytes.data(), stamp.data(), key.Length);
  return key;
}

bool TStampKey::Covers(std::string_view stamp) const {
  return (Cut ? stamp.substr(0, Length) : stamp) <= Text();
}

// A cut key is MaxBytes long, so a text that sorts after it sorts after
// every continuation of it too.
bool TStampKey::SortsAfter(const TStampKey& other) const {
  return Text() > other.Text() || (Text() == other.Text() && Cut && !other.Cut);
}

// Each node draws its own seed, so frames that collide by chance at one node
// do not at the next. The hash is no defence against a crafted pair, which
// must match in every byte but the words crafted: origin, stamp and sender
// included.
TRecentFrames::TRecentFrames()
    : Seed((std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()) {}

bool TRecentFrames::Remember(std::uint64_t hash, std::int64_t now, std::uint32_t origin,
                             std::string_view timestamp) {
  while (!InOrder.empty() && now - InOrder.front().At > MaxAgeMilliseconds) ForgetOldest();
  if (!Table.empty() && Contains(hash)) return false;
  if (InOrder.size() == Capacity) {
    RaiseFloor(InOrder.front());
    ForgetOldest();
  }
  if (2 * (InOrder.size() + 1) > Table.size()) Grow();
  Insert(hash);
  InOrder.push_back({hash, now, origin, TStampKey::Of(timestamp)});
  // A full memory forgets its oldest frame at the next one: fetching that
  // slot now keeps its cache miss off the next frame's path.
  if (InOrder.size() == Capacity) __builtin_prefetch(&Table[Slot(InOrder.front().Hash)], 1);
  return true;
}

std::uint64_t TRecentFrames::HashOf(std::string_view payload) const {
  const std::uint64_t hash = HashBytes(payload, Seed);
  return hash == 0 ? 1 : hash; // zero marks a free slot
}

void TRecentFrames::Prefetch(std::uint64_t hash) const {
  if (!Table.empty()) __builtin_prefetch(&Table[Slot(hash)]);
}

bool TRecentFrames::BelowFloor(std::uint32_t origin, std::string_view timestamp) const {
  return origin < Floors.size() && Floors[origin].Set && Floors[origin].Stamp.Covers(timestamp);
}

void TRecentFrames::RaiseFloor(const TSeen& seen) {
  ++EarlyCount;
  if (seen.Origin >= MaxOriginKeys) return;
  if (seen.Origin >= Floors.size()) Floors.resize(seen.Origin + std::size_t{1});
  TFloor& floor = Floors[seen.Origin];
  if (!floor.Set || seen.Stamp.SortsAfter(floor.Stamp)) floor = {true, seen.Stamp};
}

void TRecentFrames::ForgetOldest() {
  Erase(InOrder.front().Hash);
  InOrder.pop_front();
}

void TRecentFrames::Grow() {
  const platform::TLargeBlock oldMemory = std::move(TableMemory);
  const std::span<const std::uint64_t> old = Table;
  const std::size_t slots = old.empty() ? 1024 : old.size() * 2;
  TableMemory = platform::TLargeBlock(slots * sizeof(std::uint64_t));
  Table = {static_cast<std::uint64_t*>(TableMemory.Data()), slots}; // zeroed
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

static_assert(TServerMessageList::MaxOrigins < TRecentFrames::MaxOriginKeys,
              "every recorded origin, and the one key of the unrecorded, has a floor");

bool TServerMessageList::IsNewMessage(std::string_view origin, std::string_view timestamp,
                                      std::string_view payload) {
  if (origin == NodeIdentity) return false;
  // A link carries runs of frames from one origin: the last one found is
  // compared before the index is hashed into.
  int index =
      LastFound >= 0 && Items(LastFound).Origin == origin ? LastFound : IndexOfOrigin(origin);
  if (index >= 0) {
    // Byte-wise, unsigned, a proper prefix first: what string_view compares.
    // Only the clock parts count: a repeat's counter, or another message of
    // that first millisecond, must not be taken for an earlier frame.
    const std::string_view first = Items(index).Timestamp;
    if (timestamp.substr(0, ClockPartLength) < first.substr(0, ClockPartLength)) return false;
  } else if (Entries.size() < MaxOrigins) {
    TServerMessage& entry = Add();
    entry.Origin.assign(origin);
    entry.Timestamp.assign(timestamp);
    index = Count() - 1;
    ByOrigin.emplace(entry.Origin, index);
  }
  LastFound = index;
  // Origins past the cap share the one key beyond the recorded ones.
  const auto key =
      static_cast<std::uint32_t>(index >= 0 ? static_cast<std::size_t>(index) : MaxOrigins);
  if (Recent.BelowFloor(key, timestamp)) return false;
  return Recent.Remember(HashOf(payload), Now(), key, timestamp);
}

std::int64_t TServerMessageList::Now() const {
  return ReadAt ? *ReadAt : platform::MonotonicMilliseconds();
}

TServerMessageList::TRead::TRead(TServerMessageList& list) : List(list) {
  List.ReadAt = platform::MonotonicMilliseconds();
  List.SendTimestamps.HoldClock(platform::NowUnixMilliseconds());
}

TServerMessageList::TRead::~TRead() {
  List.ReadAt.reset();
  List.Prefetched = {};
  List.SendTimestamps.ReleaseClock();
}

void TServerMessageList::Prefetch(std::string_view payload) {
  const std::uint64_t hash = Recent.HashOf(payload);
  Recent.Prefetch(hash);
  if (!ReadAt) return;
  Prefetched[NextPrefetched] = {payload.data(), payload.size(), hash};
  NextPrefetched ^= 1;
}

std::uint64_t TServerMessageList::HashOf(std::string_view payload) const {
  for (const TPrefetched& known : Prefetched) {
    if (known.Data == payload.data() && known.Size == payload.size()) return known.Hash;
  }
  return Recent.HashOf(payload);
}

void TServerMessageList::Clear() {
  LastFound = -1;
  ByOrigin.clear();
  Entries.clear();
}

namespace {

// Collisions only cost a frame an unneeded counter, so the seed is fixed.
constexpr std::uint64_t StampSeed = 0x9E3779B97F4A7C15ull;
constexpr std::size_t CounterDigits = 6;

void AppendCounter(std::string& out, std::uint32_t counter) {
  char digits[CounterDigits];
  for (std::size_t i = CounterDigits; i-- > 0; counter /= 10) {
    digits[i] = static_cast<char>('0' + counter % 10);
  }
  out.append(digits, CounterDigits);
}

} // namespace

const std::string& TSendTimestamps::Next(std::string_view carriedFrame) {
  CatchUp();
  const std::uint64_t hash = HashBytes(carriedFrame, StampSeed);
  bool found = false;
  std::uint32_t* repeats = &RepeatsOf(hash, found);
  if (!found) {
    if (Used > MaxDistinctPerClockPart) {
      MoveTo(Issued + 1);
      RepeatsOf(hash, found);
    }
    return Clock;
  }
  if (*repeats == MaxCounter) {
    MoveTo(Issued + 1);
    RepeatsOf(hash, found);
    return Clock;
  }
  ++*repeats;
  Stamp.assign(Clock);
  AppendCounter(Stamp, *repeats);
  return Stamp;
}

const std::string& TSendTimestamps::ClockPart() {
  CatchUp();
  return Clock;
}

void TSendTimestamps::CatchUp() {
  const std::int64_t now = Held ? *Held : platform::NowUnixMilliseconds();
  if (now > Issued) MoveTo(now);
}

void TSendTimestamps::MoveTo(std::int64_t milliseconds) {
  Issued = milliseconds;
  Clock = FormatTimestamp(platform::FromUnixMilliseconds(milliseconds));
  // A new generation frees every slot at once.
  if (++Generation == 0) {
    for (TSlot& slot : Slots) slot.Generation = 0;
    Generation = 1;
  }
  Used = 0;
}

std::uint32_t& TSendTimestamps::RepeatsOf(std::uint64_t hash, bool& found) {
  if (2 * (Used + 1) > Slots.size()) Grow();
  const std::size_t mask = Slots.size() - 1;
  std::size_t i = static_cast<std::size_t>(hash & mask);
  for (; Slots[i].Generation == Generation; i = (i + 1) & mask) {
    if (Slots[i].Hash == hash) {
      found = true;
      return Slots[i].Repeats;
    }
  }
  found = false;
  Slots[i] = {hash, 0, Generation};
  ++Used;
  return Slots[i].Repeats;
}

void TSendTimestamps::Grow() {
  std::vector<TSlot> old(Slots.empty() ? 1024 : Slots.size() * 2);
  old.swap(Slots);
  const std::size_t mask = Slots.size() - 1;
  for (const TSlot& slot : old) {
    if (slot.Generation != Generation) continue;
    std::size_t i = static_cast<std::size_t>(slot.Hash & mask);
    while (Slots[i].Generation == Generation) i = (i + 1) & mask;
    Slots[i] = slot;
  }
}

} // namespace relay
