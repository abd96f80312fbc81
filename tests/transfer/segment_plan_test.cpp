// The byte ranges of a file and the plan that shares them among connections.
#include "transfer/segment_plan.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "transfer/byte_ranges.h"
#include "transfer/rate_limit.h"

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;

TEST(ByteRanges, JoinSplitAndRead) {
  TByteRanges ranges;
  ranges.Add(10, 20);
  ranges.Add(30, 40);
  ranges.Add(20, 25);  // touches: joined
  ranges.Add(35, 50);  // overlaps: joined
  EXPECT_EQ(ranges, (TByteRanges{{10, 25}, {30, 50}}));
  EXPECT_EQ(ranges.Total(), 35);
  EXPECT_EQ(ranges.Gaps(0, 60), (std::vector<TByteRange>{{0, 10}, {25, 30}, {50, 60}}));
  EXPECT_TRUE(ranges.Covers(12, 24));
  EXPECT_FALSE(ranges.Covers(24, 31));
  ranges.Remove(15, 35);
  EXPECT_EQ(ranges, (TByteRanges{{10, 15}, {35, 50}}));
  ranges.ClipTo(40);
  EXPECT_EQ(ranges.Text(), "10-15,35-40");

  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {{"", true},
                        {"0-10", true},
                        {"0-10,20-30", true},
                        {"10-10", false},
                        {"20-30,0-10", false},
                        {"0-10,10-20", false},
                        {"0-10,", false},
                        {"-5-10", false},
                        {"0-9x", false},
                        {"0-99999999999999999999", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = TByteRanges::Parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (parsed) {
      EXPECT_EQ(parsed->Text(), c.text);
    }
  }
}

// A connection without a range takes a gap of the pool first, then the later half of the
// largest range left, never a half below the minimum; what it gives back returns to the range
// it was split from while that one's request still asks for it.
TEST(SegmentPlan, SplitsTheLargestAndUndoesAbandonedSplits) {
  TSegmentPlan plan({{0, 64 * MiB}}, 4, MiB);
  plan.Assign(0, {0, 64 * MiB}, 64 * MiB);
  const std::stop_token none;
  EXPECT_EQ(plan.Claim(1, none), (TByteRange{32 * MiB, 64 * MiB}));
  EXPECT_EQ(plan.Take(0, 0, 4 * MiB), (std::vector<TByteRange>{{0, 4 * MiB}}));
  plan.Written(0, {0, 4 * MiB});
  // Slot 1 has 32 MiB left, slot 0 28 MiB: slot 1 is split.
  EXPECT_EQ(plan.Claim(2, none), (TByteRange{48 * MiB, 64 * MiB}));
  // Slot 0 has 28 MiB left from 4 MiB on: the later half of them.
  EXPECT_EQ(plan.Claim(3, none), (TByteRange{18 * MiB, 32 * MiB}));
  // Slot 3 is refused before it wrote a byte: its range goes back to slot 0.
  plan.Release(3);
  // The request goes on past the range's end: only the range is the slot's, up to bytes that
  // the next slot has begun to bring.
  plan.Written(1, plan.Take(1, 32 * MiB, MiB).front());
  EXPECT_EQ(plan.Take(0, 4 * MiB, 60 * MiB), (std::vector<TByteRange>{{4 * MiB, 32 * MiB}}));
  plan.Written(0, {4 * MiB, 32 * MiB});
  EXPECT_TRUE(plan.RangeOver(0, 64 * MiB));
  EXPECT_EQ(plan.Remaining(), 31 * MiB);

  TSegmentPlan small({{0, 3 * MiB}}, 2, MiB);
  small.Assign(0, {0, 3 * MiB}, 3 * MiB);
  // Half of 3 MiB is above the minimum, half of what is left then is not.
  EXPECT_EQ(small.Claim(1, none), (TByteRange{1536 * 1024, 3 * MiB}));
  small.Written(0, small.Take(0, 0, 3 * MiB).front());
  small.Release(0);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(small.Claim(0, stopped.get_token()), std::nullopt);
}

// A range given back by a failed connection waits in the pool for one that is still fetching;
// a connection with nothing to take waits for it instead of ending.
TEST(SegmentPlan, IdleConnectionTakesWhatAFailedOneGaveBack) {
  TSegmentPlan plan({{0, 3 * MiB / 2}, {8 * MiB, 10 * MiB}}, 3, MiB);
  plan.Assign(0, {0, 3 * MiB / 2}, 10 * MiB);
  const std::stop_token none;
  EXPECT_EQ(plan.Claim(1, none), (TByteRange{8 * MiB, 10 * MiB}));
  plan.Written(1, plan.Take(1, 8 * MiB, MiB / 2).front());
  plan.Release(1);
  EXPECT_EQ(plan.Claim(1, none), (TByteRange{8 * MiB + MiB / 2, 10 * MiB}));
  // Nothing to take and nothing worth splitting: it waits while others fetch, until stopped.
  std::stop_source stop;
  std::thread stopper([&stop] { stop.request_stop(); });
  EXPECT_EQ(plan.Claim(2, stop.get_token()), std::nullopt);
  stopper.join();
}

// At the end, with nothing worth splitting, a free connection that was fast takes over the rest
// of one far slower than it; each byte goes to whichever writes it first, and the slow one is
// dropped once overtaken. Bytes the slow one took on its way stay its own.
TEST(SegmentPlan, FastIdleConnectionOvertakesASlowTail) {
  TSegmentPlan plan({{0, 4 * MiB}}, 2, MiB);
  plan.Assign(0, {0, 4 * MiB}, 4 * MiB);
  const std::stop_token none;
  ASSERT_EQ(plan.Claim(1, none), (TByteRange{2 * MiB, 4 * MiB}));
  constexpr std::int64_t KiB = 1024;
  plan.Written(1, plan.Take(1, 2 * MiB, 64 * KiB).front());
  plan.Written(0, plan.Take(0, 0, 2 * MiB).front());
  EXPECT_TRUE(plan.RangeOver(0, 2 * MiB));
  plan.Release(0);
  // Slot 1 is taken over only once its request has run long enough to be judged.
  std::stop_source deadline;
  auto claimed =
      std::async(std::launch::async, [&] { return plan.Claim(0, deadline.get_token()); });
  if (claimed.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    deadline.request_stop();
  ASSERT_EQ(claimed.get(), (TByteRange{2 * MiB + 64 * KiB, 4 * MiB}));
  // The slow one is still first for a while: the other skips what it wrote.
  plan.Written(1, plan.Take(1, 2 * MiB + 64 * KiB, 64 * KiB).front());
  EXPECT_FALSE(plan.RangeOver(1, 2 * MiB + 128 * KiB));
  EXPECT_EQ(plan.Take(0, 2 * MiB + 64 * KiB, 256 * KiB),
            (std::vector<TByteRange>{{2 * MiB + 128 * KiB, 2 * MiB + 320 * KiB}}));
  EXPECT_EQ(plan.Overtaken(), std::vector<int>{1});
  EXPECT_TRUE(plan.Dropped(1));
  EXPECT_TRUE(plan.RangeOver(1, 2 * MiB + 192 * KiB));
  EXPECT_TRUE(plan.Take(1, 2 * MiB + 128 * KiB, 64 * KiB).empty());
  plan.Release(1);
  plan.Written(0, {2 * MiB + 128 * KiB, 2 * MiB + 320 * KiB});
  EXPECT_EQ(plan.Take(0, 2 * MiB + 320 * KiB, 4 * MiB - (2 * MiB + 320 * KiB)),
            (std::vector<TByteRange>{{2 * MiB + 320 * KiB, 4 * MiB}}));
  plan.Written(0, {2 * MiB + 320 * KiB, 4 * MiB});
  EXPECT_TRUE(plan.RangeOver(0, 4 * MiB));
  EXPECT_EQ(plan.Remaining(), 0);
}

// A connection waiting for its turn under the limit ends its wait when the download is stopped
// (a pause under a low limit must not hang); without a limit nothing waits.
TEST(RateLimit, WaitEndsWhenStopped) {
  const std::stop_token none;
  EXPECT_TRUE(TRateLimit(0).Take(std::int64_t{1} << 40, none));
  TRateLimit limit(1000);
  // The first bytes go at once; the next ones' turn comes only after 1 000 s.
  EXPECT_TRUE(limit.Take(1000000, none));
  std::stop_source stop;
  std::thread stopper([&stop] { stop.request_stop(); });
  EXPECT_FALSE(limit.Take(1000, stop.get_token()));
  stopper.join();
}

}  // namespace
