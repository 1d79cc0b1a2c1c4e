// Does a connection's send buffer keep its memory between writes, whatever
// the sizes of the sends that grew it?
#include "platform/uv/SendBatch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

void AppendText(platform::uv::TSendBatch& batch, std::string_view text) {
  const std::array<std::string_view, 1> pieces{text};
  batch.Append(pieces, text.size());
}

TEST(SendBatch, BufferGrownPastHalfTheKeptSizeIsKeptWhateverTheFirstSendsSize) {
  constexpr std::size_t keep = 128 * 1024;
  // Grown from these first sizes by doubling, a buffer ended just above
  // the kept size and was given back after every write.
  for (const std::size_t first : {std::size_t{50}, std::size_t{16'400}, std::size_t{40'000}}) {
    platform::uv::TSendBatch batch;
    AppendText(batch, std::string(first, 'x'));
    const std::string more(1000, 'y');
    while (batch.Size() < 100'000) AppendText(batch, more);
    batch.Clear(keep);
    EXPECT_GT(batch.OwnBytes(), 0u) << "first send of " << first << " bytes";
    EXPECT_LE(batch.OwnBytes(), keep) << "first send of " << first << " bytes";
  }
}

} // namespace
