/*
 * Keeps a set of half-open byte ranges in Items_, sorted, disjoint and with touching ranges
 * joined, and reads and writes its "B-E,B-E" text. Add finds its place by binary search and merges
 * neighbours. Remove and ClipTo cut ranges. Gaps and Within walk the sorted list once over a
 * window, and Covers rests on Gaps. Parse builds Items_ directly, so it must itself refuse
 * anything that would break the order.
 */
#include "transfer/byte_ranges.h"

#include <algorithm>
#include <charconv>

TByteRanges::TByteRanges(std::initializer_list<TByteRange> ranges) {
  for (const TByteRange& range : ranges) Add(range.Begin, range.End);
}

// Touching ranges join because the search uses End < begin and the loop uses Begin <= end. For
// example, {0-10, 20-30} plus Add(10, 20) becomes 0-30.
void TByteRanges::Add(std::int64_t begin, std::int64_t end) {
  if (begin >= end) return;
  // The first range that ends at or after begin: everything from it that starts at or before
  // end joins the new one.
  auto first =
      std::lower_bound(Items_.begin(), Items_.end(), begin,
                       [](const TByteRange& item, std::int64_t at) { return item.End < at; });
  auto last = first;
  while (last != Items_.end() && last->Begin <= end) {
    begin = std::min(begin, last->Begin);
    end = std::max(end, last->End);
    ++last;
  }
  // erase returns the position of the removed run, so inserting there keeps the order.
  first = Items_.erase(first, last);
  Items_.insert(first, TByteRange{begin, end});
}

void TByteRanges::Remove(std::int64_t begin, std::int64_t end) {
  if (begin >= end) return;
  std::vector<TByteRange> kept;
  for (const TByteRange& item : Items_) {
    if (item.End <= begin || item.Begin >= end) {
      kept.push_back(item);
      continue;
    }
    // A range that straddles the cut keeps both sides, so {0-30} minus Remove(10, 20) gives 0-10
    // and 20-30.
    if (item.Begin < begin) kept.push_back({item.Begin, begin});
    if (item.End > end) kept.push_back({end, item.End});
  }
  Items_ = std::move(kept);
}

void TByteRanges::ClipTo(std::int64_t end) {
  while (!Items_.empty() && Items_.back().Begin >= end) Items_.pop_back();
  if (!Items_.empty()) Items_.back().End = std::min(Items_.back().End, end);
}

std::int64_t TByteRanges::Total() const {
  std::int64_t total = 0;
  for (const TByteRange& item : Items_) total += item.Size();
  return total;
}

bool TByteRanges::Covers(std::int64_t begin, std::int64_t end) const {
  return begin >= end || Gaps(begin, end).empty();
}

std::vector<TByteRange> TByteRanges::Gaps(std::int64_t begin, std::int64_t end) const {
  std::vector<TByteRange> gaps;
  std::int64_t at = begin;
  for (const TByteRange& item : Items_) {
    if (item.End <= at) continue;
    if (item.Begin >= end) break;
    // at moves past each held range, so {5-10} with Gaps(0, 20) gives 0-5 and 10-20.
    if (item.Begin > at) gaps.push_back({at, item.Begin});
    at = item.End;
  }
  if (at < end) gaps.push_back({at, end});
  return gaps;
}

std::vector<TByteRange> TByteRanges::Within(std::int64_t begin, std::int64_t end) const {
  std::vector<TByteRange> within;
  for (const TByteRange& item : Items_) {
    if (item.End <= begin) continue;
    if (item.Begin >= end) break;
    within.push_back({std::max(item.Begin, begin), std::min(item.End, end)});
  }
  return within;
}

std::string TByteRanges::Text() const {
  std::string text;
  for (const TByteRange& item : Items_) {
    if (!text.empty()) text += ',';
    text += std::to_string(item.Begin) + "-" + std::to_string(item.End);
  }
  return text;
}

namespace {

bool ReadNumber(std::string_view& text, std::int64_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Negative numbers and values that overflow int64 are refused.
  if (error != std::errc() || end == text.data() || number < 0) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool Skip(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<TByteRanges> TByteRanges::Parse(std::string_view text) {
  TByteRanges ranges;
  while (!text.empty()) {
    // A comma must come between ranges. A trailing comma fails at the next ReadNumber, and empty
    // text gives an empty set.
    if (!ranges.Items_.empty() && !Skip(text, ',')) return std::nullopt;
    TByteRange range;
    if (!ReadNumber(text, range.Begin) || !Skip(text, '-') || !ReadNumber(text, range.End) ||
        range.Begin >= range.End ||
        (!ranges.Items_.empty() && range.Begin <= ranges.Items_.back().End)) {
      return std::nullopt;
    }
    ranges.Items_.push_back(range);
  }
  return ranges;
}
