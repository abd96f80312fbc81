#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// An in-memory byte buffer with a read/write position; a response body kept in memory (a page,
// a document: the caller caps them) lives in one.
class TMemoryStream {
 public:
  TMemoryStream() = default;
  TMemoryStream(const TMemoryStream& other);
  TMemoryStream(TMemoryStream&& other) noexcept;
  TMemoryStream& operator=(const TMemoryStream& other);
  TMemoryStream& operator=(TMemoryStream&& other) noexcept;
  ~TMemoryStream();

  const char* Data() const { return Data_; }
  std::size_t Size() const { return Size_; }
  std::string_view View() const { return {Data_ ? Data_ : "", Size_}; }

  std::size_t Position() const { return Position_; }
  // Clamped to the size.
  void SetPosition(std::size_t position);

  // Copies up to count bytes from the position on and advances it; returns the count copied.
  std::size_t Read(void* destination, std::size_t count);
  // Writes at the position, growing the stream when the write passes its end.
  void Write(const void* source, std::size_t count);
  // Adds bytes at the end; the position stays where it is.
  void Append(const void* source, std::size_t count);

  // Copies bytes into the room past the end, offset bytes beyond it, without changing the size:
  // a partly received block waits there until Commit() makes it part of the stream.
  void Stage(std::size_t offset, const void* source, std::size_t count);
  // The room for count staged bytes offset bytes past the end, for a read to land in directly.
  char* StageArea(std::size_t offset, std::size_t count);
  // Adds the first count staged bytes to the stream.
  void Commit(std::size_t count);

  // Empties the stream and releases its memory.
  void Clear();

  std::size_t Capacity() const { return Capacity_; }
  // Makes room for at least capacity bytes in one step.
  void Reserve(std::size_t capacity);

 private:
  void Grow(std::size_t needed);
  void Release();

  char* Data_ = nullptr;
  std::size_t Size_ = 0;
  std::size_t Capacity_ = 0;
  std::size_t Position_ = 0;
};
