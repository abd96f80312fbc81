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

std::size_t RoundToHugePage(std::size_t size) { return (size + HugePage - 1) & ~(HugePage - 1); }

void AdviseHugePages(char* data, std::size_t capacity) {
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HugePage - 1) & ~(HugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + capacity) & ~(HugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

TMemoryStream::TMemoryStream(const TMemoryStream& other) {
  if (other.size_ > 0) {
    Reserve(other.size_);
    std::memcpy(data_, other.data_, other.size_);
    size_ = other.size_;
  }
  position_ = other.position_;
}

TMemoryStream::TMemoryStream(TMemoryStream&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      position_(std::exchange(other.position_, 0)),
      expected_(std::exchange(other.expected_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

TMemoryStream& TMemoryStream::operator=(const TMemoryStream& other) {
  if (this != &other) {
    TMemoryStream copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    position_ = std::exchange(other.position_, 0);
    expected_ = std::exchange(other.expected_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

TMemoryStream::~TMemoryStream() { Release(); }

void TMemoryStream::Release() {
  if (mapped_)
    ::munmap(data_, capacity_);
  else
    std::free(data_);
  data_ = nullptr;
  mapped_ = false;
}

void TMemoryStream::SetPosition(std::size_t position) { position_ = std::min(position, size_); }

std::size_t TMemoryStream::Read(void* destination, std::size_t count) {
  const std::size_t n = std::min(count, size_ - position_);
  if (n > 0) std::memcpy(destination, data_ + position_, n);
  position_ += n;
  return n;
}

void TMemoryStream::Write(const void* source, std::size_t count) {
  if (count == 0) return;
  const std::size_t end = position_ + count;
  if (end > capacity_) Grow(end);
  std::memcpy(data_ + position_, source, count);
  position_ = end;
  size_ = std::max(size_, end);
}

void TMemoryStream::Append(const void* source, std::size_t count) {
  if (count == 0) return;
  const std::size_t end = size_ + count;
  if (end > capacity_) Grow(end);
  std::memcpy(data_ + size_, source, count);
  size_ = end;
}

char* TMemoryStream::StageArea(std::size_t offset, std::size_t count) {
  const std::size_t end = size_ + offset + count;
  if (end > capacity_) Grow(end);
  return data_ + size_ + offset;
}

void TMemoryStream::Stage(std::size_t offset, const void* source, std::size_t count) {
  if (count == 0) return;
  std::memcpy(StageArea(offset, count), source, count);
}

void TMemoryStream::Commit(std::size_t count) { size_ = std::min(size_ + count, capacity_); }

void TMemoryStream::Clear() {
  Release();
  size_ = capacity_ = position_ = expected_ = 0;
}

void TMemoryStream::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity < MapThreshold) {
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return;
  }
  const std::size_t rounded = RoundToHugePage(capacity);
  void* grown = nullptr;
  if (mapped_) {
    grown = ::mremap(data_, capacity_, rounded, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
  } else {
    grown = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    // Staged bytes past the end count too.
    if (capacity_ > 0) std::memcpy(grown, data_, capacity_);
    std::free(data_);
    mapped_ = true;
  }
  data_ = static_cast<char*>(grown);
  capacity_ = rounded;
  AdviseHugePages(data_, capacity_);
}

void TMemoryStream::Grow(std::size_t needed) {
  std::size_t target = needed + std::min(std::max(capacity_, MinCapacity), MaxGrowthAhead);
  if (expected_ >= needed) target = std::min(target, expected_);
  Reserve(target);
}
