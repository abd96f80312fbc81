#include "transfer/http/memory_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {
// How far growth may run ahead of the bytes that are actually there.
constexpr std::size_t MaxGrowthAhead = std::size_t{64} << 20;
constexpr std::size_t MinCapacity = 4096;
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
      expected_(std::exchange(other.expected_, 0)) {}

TMemoryStream& TMemoryStream::operator=(const TMemoryStream& other) {
  if (this != &other) {
    TMemoryStream copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TMemoryStream& TMemoryStream::operator=(TMemoryStream&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    position_ = std::exchange(other.position_, 0);
    expected_ = std::exchange(other.expected_, 0);
  }
  return *this;
}

TMemoryStream::~TMemoryStream() { std::free(data_); }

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

void TMemoryStream::Stage(std::size_t offset, const void* source, std::size_t count) {
  if (count == 0) return;
  const std::size_t end = size_ + offset + count;
  if (end > capacity_) Grow(end);
  std::memcpy(data_ + size_ + offset, source, count);
}

void TMemoryStream::Commit(std::size_t count) { size_ = std::min(size_ + count, capacity_); }

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = expected_ = 0;
}

void TMemoryStream::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void TMemoryStream::Grow(std::size_t needed) {
  std::size_t target = needed + std::min(std::max(capacity_, MinCapacity), MaxGrowthAhead);
  if (expected_ >= needed) target = std::min(target, expected_);
  Reserve(target);
}
