#include "platform/uv/SendBatch.h"

#include "platform/uv/ProcessLoop.h"

#include <bit>
#include <utility>

namespace platform::uv {

namespace {

// A batch of many shared texts leaves a long list behind; keep a short one.
constexpr std::size_t KeptPieces = 64;

} // namespace

void TSendBatch::Append(std::span<const std::string_view> texts, std::size_t size) {
  // Grown by powers of two, a steady flow's buffer settles at a size that
  // is kept or given back by its size alone, not by where the sizes of the
  // first sends happened to put it.
  if (const std::size_t needed = Copied.size() + size; needed > Copied.capacity())
    Copied.reserve(std::bit_ceil(needed));
  for (std::string_view text : texts) Copied.append(text);
  if (Pieces.empty() || Pieces.back().Text) {
    Pieces.push_back({nullptr, size});
  } else {
    Pieces.back().Size += size;
  }
  Total += size;
}

void TSendBatch::AppendShared(const TSharedText& text) {
  TLoop::Instance().Budget().HoldShared(*text, Class);
  Pieces.push_back({text, text->size()});
  Total += text->size();
  Shared += text->size();
}

std::size_t TSendBatch::OwnBytes() const {
  // An empty string's own capacity lives inside the object.
  return Copied.capacity() > std::string().capacity() ? Copied.capacity() : 0;
}

void TSendBatch::Gather(std::size_t skip, std::vector<uv_buf_t>& buffers) {
  buffers.clear();
  std::size_t copiedAt = 0;
  for (const TPiece& piece : Pieces) {
    // libuv only reads through the pointer it is given.
    char* start = piece.Text ? const_cast<char*>(piece.Text->data()) : Copied.data() + copiedAt;
    if (!piece.Text) copiedAt += piece.Size;
    if (skip >= piece.Size) {
      skip -= piece.Size;
      continue;
    }
    buffers.push_back(uv_buf_init(start + skip, static_cast<unsigned>(piece.Size - skip)));
    skip = 0;
  }
}

void TSendBatch::Clear(std::size_t keep) {
  TSendBudget& budget = TLoop::Instance().Budget();
  for (const TPiece& piece : Pieces) {
    if (piece.Text) budget.ReleaseShared(*piece.Text, Class);
  }
  if (Pieces.capacity() > KeptPieces) {
    std::vector<TPiece>().swap(Pieces);
  } else {
    Pieces.clear();
  }
  if (Copied.capacity() > keep) {
    std::string().swap(Copied);
  } else {
    Copied.clear();
  }
  Total = 0;
  Shared = 0;
}

void TSendBatch::Swap(TSendBatch& other) noexcept {
  Copied.swap(other.Copied);
  Pieces.swap(other.Pieces);
  std::swap(Total, other.Total);
  std::swap(Shared, other.Shared);
}

} // namespace platform::uv
