/*
 * A growable byte buffer kept in one malloc block with a size, a capacity and a position that is
 * never past the size. Write and Append grow it through Grow, which at least doubles the capacity.
 * Reserve uses realloc, so bytes staged past the size by StageArea or Stage survive growth until
 * Commit counts them in. A copy duplicates the bytes and the position, and a move hands the block
 * over and leaves the source empty.
 */
#include "http/memory_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {
// The smallest block Grow asks for, so that a run of small writes does not realloc on every call.
constexpr std::size_t MinCapacity = 4096;
}  // namespace

TMemoryStream::TMemoryStream(const TMemoryStream& other) {
  if (other.Size_ > 0) {
    // The copy gets exactly the other's size as capacity; bytes the other staged past its end are
    // not copied.
    Reserve(other.Size_);
    std::memcpy(Data_, other.Data_, other.Size_);
    Size_ = other.Size_;
  }
  Position_ = other.Position_;
}

TMemoryStream::TMemoryStream(TMemoryStream&& other) noexcept
    : Data_(std::exchange(other.Data_, nullptr)),
      Size_(std::exchange(other.Size_, 0)),
      Capacity_(std::exchange(other.Capacity_, 0)),
      Position_(std::exchange(other.Position_, 0)) {}

TMemoryStream& TMemoryStream::operator=(const TMemoryStream& other) {
  if (this != &other) {
    // Copy, then move: a bad_alloc from the copy leaves *this unchanged.
    TMemoryStream copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept {
  if (this != &other) {
    Release();
    Data_ = std::exchange(other.Data_, nullptr);
    Size_ = std::exchange(other.Size_, 0);
    Capacity_ = std::exchange(other.Capacity_, 0);
    Position_ = std::exchange(other.Position_, 0);
  }
  return *this;
}

TMemoryStream::~TMemoryStream() { Release(); }

void TMemoryStream::Release() {
  std::free(Data_);
  Data_ = nullptr;
}

void TMemoryStream::SetPosition(std::size_t position) { Position_ = std::min(position, Size_); }

std::size_t TMemoryStream::Read(void* destination, std::size_t count) {
  // Position_ never passes Size_ (SetPosition clamps, and Write raises the size with it), so this
  // cannot wrap.
  const std::size_t n = std::min(count, Size_ - Position_);
  if (n > 0) std::memcpy(destination, Data_ + Position_, n);
  Position_ += n;
  return n;
}

void TMemoryStream::Write(const void* source, std::size_t count) {
  if (count == 0) return;
  // Size 10, position 4, 10 bytes written: end is 14, and the size becomes 14; a write inside the
  // data leaves the size alone.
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
  // Size 100, offset 20, count 50: capacity becomes at least 170 and the pointer is Data_ + 120;
  // any later growth may move it.
  const std::size_t end = Size_ + offset + count;
  if (end > Capacity_) Grow(end);
  return Data_ + Size_ + offset;
}

void TMemoryStream::Stage(std::size_t offset, const void* source, std::size_t count) {
  if (count == 0) return;
  std::memcpy(StageArea(offset, count), source, count);
}

// Clamped to the capacity; the bytes counted in are whatever was staged from the old end on.
void TMemoryStream::Commit(std::size_t count) { Size_ = std::min(Size_ + count, Capacity_); }

void TMemoryStream::Clear() {
  Release();
  Size_ = Capacity_ = Position_ = 0;
}

void TMemoryStream::Reserve(std::size_t capacity) {
  if (capacity <= Capacity_) return;
  // Staged bytes past the end are part of what realloc keeps.
  void* grown = std::realloc(Data_, capacity);
  // A failed realloc leaves the old block in place, so Data_ stays valid when this throws.
  if (grown == nullptr) throw std::bad_alloc();
  Data_ = static_cast<char*>(grown);
  Capacity_ = capacity;
}

void TMemoryStream::Grow(std::size_t needed) {
  // Capacity 0, need 10: 4096. Capacity 4096, need 5000: 8192.
  Reserve(std::max({needed, 2 * Capacity_, MinCapacity}));
}
