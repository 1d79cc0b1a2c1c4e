// The bytes one connection has queued for one write, in the order they were
// sent: small texts copied into one buffer, large shared ones held by
// reference, so that a broadcast keeps one copy of a large frame however many
// connections queue it.
#pragma once

#include "platform/Platform.h"
#include "platform/SendBudget.h"

#include <uv.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::uv {

class TSendBatch {
public:
  TSendBatch() = default;
  ~TSendBatch() { Clear(0); }
  TSendBatch(const TSendBatch&) = delete;
  TSendBatch& operator=(const TSendBatch&) = delete;

  // Copies the texts, of `size` bytes together, one after another.
  void Append(std::span<const std::string_view> texts, std::size_t size);
  // Whose budget its shared texts count toward; Swap keeps each batch's.
  void SetClass(TSendClass c) { Class = c; }
  // Takes a reference, counted once for its budget however many hold it.
  void AppendShared(const TSharedText& text);
  std::size_t Size() const { return Total; }
  bool Empty() const { return Total == 0; }
  // The memory of its own buffer, as allocated.
  std::size_t OwnBytes() const;
  // The lengths of the shared texts it holds.
  std::size_t SharedBytes() const { return Shared; }
  // Points `buffers` at the bytes from `skip` on, in order.
  void Gather(std::size_t skip, std::vector<uv_buf_t>& buffers);
  // Forgets every byte and shared text; its buffer is kept for the next
  // batch when no larger than `keep`.
  void Clear(std::size_t keep);
  void Swap(TSendBatch& other) noexcept;

private:
  struct TPiece {
    TSharedText Text; // empty: the next Size bytes of Copied
    std::size_t Size = 0;
  };

  std::string Copied;
  std::vector<TPiece> Pieces;
  std::size_t Total = 0;
  std::size_t Shared = 0;
  TSendClass Class = TSendClass::Link;
};

} // namespace platform::uv
