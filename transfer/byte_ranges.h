#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Byte ranges [Begin, End) of a file.
struct TByteRange {
  std::int64_t Begin = 0;
  std::int64_t End = 0;

  std::int64_t Size() const { return End - Begin; }
  friend bool operator==(const TByteRange&, const TByteRange&) = default;
};

// A set of byte ranges, kept sorted, without overlaps and with touching ranges joined.
class TByteRanges {
 public:
  TByteRanges() = default;
  TByteRanges(std::initializer_list<TByteRange> ranges);

  void Add(std::int64_t begin, std::int64_t end);
  void Remove(std::int64_t begin, std::int64_t end);
  void Clear() { Items_.clear(); }
  // Drops every byte at or past end.
  void ClipTo(std::int64_t end);
  // The bytes the ranges hold.
  std::int64_t Total() const;
  bool Empty() const { return Items_.empty(); }
  bool Covers(std::int64_t begin, std::int64_t end) const;
  // The bytes of [begin, end) that the ranges do not hold, in order.
  std::vector<TByteRange> Gaps(std::int64_t begin, std::int64_t end) const;
  // The bytes of [begin, end) that the ranges hold, in order.
  std::vector<TByteRange> Within(std::int64_t begin, std::int64_t end) const;
  const std::vector<TByteRange>& Items() const { return Items_; }

  // "0-1048576,2097152-3145728": each range's first byte and the byte after its last.
  std::string Text() const;
  // Nothing for a text that is not exactly what Text writes (empty ranges, overlaps or an order
  // other than ascending included).
  static std::optional<TByteRanges> Parse(std::string_view text);

  friend bool operator==(const TByteRanges&, const TByteRanges&) = default;

 private:
  std::vector<TByteRange> Items_;
};
