// Zeroed memory for a large table that is read at random. Where the system
// offers them it lies in huge pages: a lookup in a table of many megabytes
// then costs a cache miss, and not a page-table walk on top of it.
#pragma once

#include <cstddef>

namespace platform {

class TLargeBlock {
public:
  TLargeBlock() = default;
  // Throws std::bad_alloc when the system has no memory for it.
  explicit TLargeBlock(std::size_t bytes);
  TLargeBlock(TLargeBlock&& other) noexcept;
  TLargeBlock& operator=(TLargeBlock&& other) noexcept;
  TLargeBlock(const TLargeBlock&) = delete;
  TLargeBlock& operator=(const TLargeBlock&) = delete;
  ~TLargeBlock();

  void* Data() const { return Start; }
  std::size_t Size() const { return Bytes; }

private:
  void Release() noexcept;

  void* Mapping = nullptr; // what the system handed out; Start lies in it
  std::size_t MappedBytes = 0;
  void* Start = nullptr;
  std::size_t Bytes = 0;
};

} // namespace platform
