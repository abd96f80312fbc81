/*
 * Keeps a growable byte buffer with a read/write position. Buffers below MapThreshold (4 MiB) live
 * on the malloc heap; from there on the buffer is an anonymous mapping rounded to 2 MiB and grown
 * by mremap. Besides Write and Append, StageArea and Stage place bytes past Size_, and Commit
 * later makes them part of the data, which is why growth keeps the whole capacity and not just
 * Size_. Release picks munmap or free by Mapped_.
 */
#include "transfer/http/memory_stream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {
// How far growth may run ahead of the bytes that are actually there.
constexpr std::size_t MaxGrowthAhead = std::size_t{64} << 20;
constexpr std::size_t MinCapacity = 4096;
constexpr std::size_t HugePage = std::size_t{2} << 20;
// From this size on the buffer is a mapping of its own: it grows by remapping its pages instead
// of copying them, and it asks for huge pages, since a body is touched once per page as it
// arrives and small pages make those faults cost more than receiving the bytes.
constexpr std::size_t MapThreshold = 2 * HugePage;

// Works because HugePage is a power of two; for example, 4 MiB plus one byte becomes 6 MiB.
std::size_t RoundToHugePage(std::size_t size) { return (size + HugePage - 1) & ~(HugePage - 1); }

void AdviseHugePages(char* data, std::size_t capacity) {
  // Begin rounds up and end rounds down, so only whole aligned 2 MiB spans inside the buffer are
  // advised, and nothing is advised when none fits.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HugePage - 1) & ~(HugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + capacity) & ~(HugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

TMemoryStream::TMemoryStream(const TMemoryStream& other) {
  if (other.Size_ > 0) {
    Reserve(other.Size_);
    std::memcpy(Data_, other.Data_, other.Size_);
    Size_ = other.Size_;
  }
  // Position_ is copied even from an empty stream; Expected_ and any bytes staged past Size_ are
  // not.
  Position_ = other.Position_;
}

TMemoryStream::TMemoryStream(TMemoryStream&& other) noexcept
    : Data_(std::exchange(other.Data_, nullptr)),
      Size_(std::exchange(other.Size_, 0)),
      Capacity_(std::exchange(other.Capacity_, 0)),
      Position_(std::exchange(other.Position_, 0)),
      Expected_(std::exchange(other.Expected_, 0)),
      Mapped_(std::exchange(other.Mapped_, false)) {}

TMemoryStream& TMemoryStream::operator=(const TMemoryStream& other) {
  if (this != &other) {
    TMemoryStream copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept {
  if (this != &other) {
    // Frees this buffer before taking over the other's.
    Release();
    Data_ = std::exchange(other.Data_, nullptr);
    Size_ = std::exchange(other.Size_, 0);
    Capacity_ = std::exchange(other.Capacity_, 0);
    Position_ = std::exchange(other.Position_, 0);
    Expected_ = std::exchange(other.Expected_, 0);
    Mapped_ = std::exchange(other.Mapped_, false);
  }
  return *this;
}

TMemoryStream::~TMemoryStream() { Release(); }

void TMemoryStream::Release() {
  if (Mapped_)
    ::munmap(Data_, Capacity_);
  else
    std::free(Data_);
  Data_ = nullptr;
  Mapped_ = false;
}

// Clamped to Size_, so Read never starts past the data.
void TMemoryStream::SetPosition(std::size_t position) { Position_ = std::min(position, Size_); }

std::size_t TMemoryStream::Read(void* destination, std::size_t count) {
  // Size_ - Position_ cannot wrap, because SetPosition, Read and Write keep Position_ within
  // Size_.
  const std::size_t n = std::min(count, Size_ - Position_);
  if (n > 0) std::memcpy(destination, Data_ + Position_, n);
  Position_ += n;
  return n;
}

void TMemoryStream::Write(const void* source, std::size_t count) {
  if (count == 0) return;
  // Overwrites from Position_ and may extend the data; for example, Size_ 10, Position_ 4 and
  // count 8 leave Size_ and Position_ at 12.
  const std::size_t end = Position_ + count;
  if (end > Capacity_) Grow(end);
  std::memcpy(Data_ + Position_, source, count);
  Position_ = end;
  Size_ = std::max(Size_, end);
}

void TMemoryStream::Append(const void* source, std::size_t count) {
  if (count == 0) return;
  const std::size_t end = Size_ + count;
  if (end > Capacity_) Grow(end);
  std::memcpy(Data_ + Size_, source, count);
  Size_ = end;
}

char* TMemoryStream::StageArea(std::size_t offset, std::size_t count) {
  // The offset counts from Size_, so staged bytes stay invisible to Read until Commit takes them.
  const std::size_t end = Size_ + offset + count;
  if (end > Capacity_) Grow(end);
  return Data_ + Size_ + offset;
}

void TMemoryStream::Stage(std::size_t offset, const void* source, std::size_t count) {
  if (count == 0) return;
  std::memcpy(StageArea(offset, count), source, count);
}

// Clamped to Capacity_, so committing more than the buffer holds cannot move Size_ past it.
void TMemoryStream::Commit(std::size_t count) { Size_ = std::min(Size_ + count, Capacity_); }

void TMemoryStream::Clear() {
  Release();
  // Also forgets Expected_, so the next growth runs on the default headroom.
  Size_ = Capacity_ = Position_ = Expected_ = 0;
}

void TMemoryStream::Reserve(std::size_t capacity) {
  if (capacity <= Capacity_) return;
  if (capacity < MapThreshold) {
    void* grown = std::realloc(Data_, capacity);
    // On failure realloc leaves the old buffer in place, so the stream stays as it was.
    if (grown == nullptr) throw std::bad_alloc();
    Data_ = static_cast<char*>(grown);
    Capacity_ = capacity;
    return;
  }
  const std::size_t rounded = RoundToHugePage(capacity);
  void* grown = nullptr;
  if (Mapped_) {
    // MREMAP_MAYMOVE may move the buffer, so a pointer taken from StageArea before growth no
    // longer holds.
    grown = ::mremap(Data_, Capacity_, rounded, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
  } else {
    grown = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    // Staged bytes past the end count too.
    if (Capacity_ > 0) std::memcpy(grown, Data_, Capacity_);
    // Freed only after the copy; from here on Release has to use munmap.
    std::free(Data_);
    Mapped_ = true;
  }
  Data_ = static_cast<char*>(grown);
  Capacity_ = rounded;
  AdviseHugePages(Data_, Capacity_);
}

void TMemoryStream::Grow(std::size_t needed) {
  // The headroom is the current capacity, at least 4096 and at most 64 MiB; for example, Capacity_
  // 4096 and needed 5000 give 9192. When Expected_ covers needed, it caps the target, so an
  // Expected_ of 6000 gives exactly 6000.
  std::size_t target = needed + std::min(std::max(Capacity_, MinCapacity), MaxGrowthAhead);
  if (Expected_ >= needed) target = std::min(target, Expected_);
  Reserve(target);
}
