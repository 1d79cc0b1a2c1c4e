// The shapes of load that a case on one node and its counterpart across a
// link share: pairs and link-pairs, broadcast and link-broadcast; and the
// body that the cases of identical frames repeat.
#pragma once

#include "bench/Loads.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bench {

inline constexpr std::size_t PairCount = 100;
// Frames one load may have sent and not yet seen delivered, and how many
// go out in one write. Enough for the server to read many per read call,
// little enough to stay far below its 16 MiB cap of unsent bytes. That cap
// holds for a link too, which carries all pairs at once: in link-pairs,
// 100 x 512 frames are about 5 MB there; at 4 times the window, A drops
// its link.
inline constexpr std::uint64_t PairWindow = 512;
inline constexpr std::uint64_t PairBatch = 128;
inline constexpr std::uint64_t BroadcastWindow = 2048;
inline constexpr std::uint64_t BroadcastBatch = 512;
inline constexpr TShape Pairs{PairCount, PairWindow, PairBatch};
// The one 32-byte body that repeats and link-rtt send again and again.
inline constexpr std::string_view SameBody = "one body, sent again and again..";

} // namespace bench
