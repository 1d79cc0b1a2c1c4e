#include "platform/LargeBlock.h"

#include <cstdint>
#include <new>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
// Large pages need a privilege a service should not hold; plain pages.
void* Map(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
void Unmap(void* at, std::size_t) { VirtualFree(at, 0, MEM_RELEASE); }
constexpr std::size_t HugePage = 0;
#else
void* Map(std::size_t bytes) {
  void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}
void Unmap(void* at, std::size_t bytes) { munmap(at, bytes); }
constexpr std::size_t HugePage = std::size_t{2} << 20;
#endif

} // namespace

TLargeBlock::TLargeBlock(std::size_t bytes) : Bytes(bytes) {
  if (bytes == 0) return;
  // Only a block of huge pages is worth the slack that aligns it to one.
  const bool huge = HugePage != 0 && bytes >= HugePage;
  MappedBytes = huge ? bytes + HugePage : bytes;
  Mapping = Map(MappedBytes);
  if (Mapping == nullptr) throw std::bad_alloc();
  Start = Mapping;
#ifndef _WIN32
  if (huge) {
    const auto at = reinterpret_cast<std::uintptr_t>(Mapping);
    Start = reinterpret_cast<void*>((at + HugePage - 1) & ~(HugePage - 1));
    // Advice only: a system without huge pages keeps the table in small ones.
    madvise(Start, bytes, MADV_HUGEPAGE);
  }
#endif
}

TLargeBlock::TLargeBlock(TLargeBlock&& other) noexcept
    : Mapping(std::exchange(other.Mapping, nullptr)),
      MappedBytes(std::exchange(other.MappedBytes, 0)), Start(std::exchange(other.Start, nullptr)),
      Bytes(std::exchange(other.Bytes, 0)) {}

TLargeBlock& TLargeBlock::operator=(TLargeBlock&& other) noexcept {
  if (this != &other) {
    Release();
    Mapping = std::exchange(other.Mapping, nullptr);
    MappedBytes = std::exchange(other.MappedBytes, 0);
    Start = std::exchange(other.Start, nullptr);
    Bytes = std::exchange(other.Bytes, 0);
  }
  return *this;
}

TLargeBlock::~TLargeBlock() { Release(); }

void TLargeBlock::Release() noexcept {
  if (Mapping != nullptr) Unmap(Mapping, MappedBytes);
  Mapping = nullptr;
}

} // namespace platform
