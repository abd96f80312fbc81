/*
 * Checks the arithmetic behind the transfer figures. TDecimal4 is a signed count of
 * ten-thousandths, built from a quotient and printed with a separator the caller chooses. The
 * progress and timer texts of the progress page are built on it, as are the clamped position and
 * the whole title percentage. Each test runs a table of inputs against exact expected text.
 */
#include "transfer/transfer_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kovaro {
namespace {

TEST(Decimal4, RoundsToNearestTenThousandthHalfToEven) {
  struct Case {
    std::int64_t bytes;
    const char* megabytes;
  };
  // The table implies 1024000 bytes per megabyte: 52 bytes is 0.0000508 and rounds up to 0,0001,
  // while 51 is 0.0000498 and rounds to 0. Exact halves go to the even digit, so 256 bytes
  // (0.00025) gives 0,0002 and 768 (0.00075) gives 0,0008.
  const Case cases[] = {
      {0, "0"},           {51, "0"},        {52, "0,0001"},         {256, "0,0002"},
      {768, "0,0008"},    {1024000, "1"},   {1260000, "1,2305"},    {4608000, "4,5"},
      {4607000, "4,499"}, {1536000, "1,5"}, {268435456, "262,144"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto value = Decimal4FromQuotient(static_cast<long double>(c.bytes), BytesPerMegabyte);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(FormatDecimal4(*value, ","), c.megabytes);
  }
}

TEST(Decimal4, FormatsSignSeparatorAndNoTrailingZeros) {
  struct Case {
    std::int64_t units;
    const char* separator;
    const char* text;
  };
  // Values are ten-thousandths, so -1 prints as -0,0001 and 70000 as 7; zeros after the separator
  // are dropped, the separator may be several bytes, and the smallest 64-bit value prints whole.
  const Case cases[] = {
      {0, ",", "0"},
      {-1, ",", "-0,0001"},
      {-25000, ".", "-2.5"},
      {1234500, ".", "123.45"},
      {70000, ",", "7"},
      {std::numeric_limits<std::int64_t>::min(), ",", "-922337203685477,5808"},
      {std::numeric_limits<std::int64_t>::max(), "\xD9\xAB",
       "922337203685477\xD9\xAB"
       "5807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(FormatDecimal4(TDecimal4{c.units}, c.separator), c.text);
  }
}

TEST(Decimal4, HasNoValueForDivisionByZeroOrOverflow) {
  EXPECT_FALSE(Decimal4FromQuotient(1, 0).has_value());
  // 1e30 times ten thousand lies outside the 64-bit range in either sign.
  EXPECT_FALSE(Decimal4FromQuotient(1e30L, 1).has_value());
  EXPECT_FALSE(Decimal4FromQuotient(-1e30L, 1).has_value());
}

TEST(ProgressTexts, FiguresOfTheProgressPage) {
  struct Case {
    std::int64_t position, size;
    const char* separator;
    const char* megabytes;
    const char* percent;
  };
  // The percentage follows from the rounded megabytes: 1,2305 of 4,5 is 27,3444 %, where the exact
  // byte ratio would give 27,34375.
  const Case cases[] = {
      {1260000, 4608000, ",", "1,2305 MB z 4,5 MB", "27,3444 %"},
      {1260000, 4608000, ".", "1.2305 MB z 4.5 MB", "27.3444 %"},
      {4607000, 4608000, ",", "4,499 MB z 4,5 MB", "99,9778 %"},
      {4608000, 4608000, ",", "4,5 MB z 4,5 MB", "100 %"},
      // An announced size of 51 bytes or less is 0 MB: the percentage has no value.
      {40, 51, ",", "0 MB z 0 MB", "\xE2\x80\x94"},
      {52, 52, ",", "0,0001 MB z 0,0001 MB", "100 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.megabytes);
    const TProgressTexts texts = ProgressTexts(c.position, c.size, c.separator);
    EXPECT_EQ(texts.Megabytes, c.megabytes);
    EXPECT_EQ(texts.Percent, c.percent);
  }
}

TEST(TimerTexts, SpeedAndRemainingTime) {
  struct Case {
    std::int64_t position, size;
    long double seconds;
    const char* speed;
    const char* remaining;
  };
  // 1260000 bytes in 10 s is 126000 per second, shown as 126 KB/s, and 1024 bytes in 1 s shows as
  // 1,024, so a KB is 1000 bytes here. The first remaining time equals (4608000 - 1260000) /
  // 1024000 = 3.26953125 divided by 0.126.
  const Case cases[] = {
      {1260000, 4608000, 10, "126 KB/s", "25,9487 s"},
      {4608000, 4608000, 3, "1536 KB/s", "0 s"},
      // Half a second since the first byte: the speed of the time that passed, not of a second.
      {630000, 4608000, 0.5L, "1260 KB/s", "3,0831 s"},
      // More bytes than the size said: nothing remains, never less than nothing.
      {1024, 0, 1, "1,024 KB/s", "0 s"},
      // A speed that rounds to 0 leaves the remaining time without a value.
      {1, 4608000, 30, "0 KB/s", "\xE2\x80\x94"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    const TTimerTexts texts = TimerTexts(c.position, c.size, c.seconds, ",");
    EXPECT_EQ(texts.Speed, c.speed);
    EXPECT_EQ(texts.Remaining, c.remaining);
  }
}

// A body without an announced size shows what arrived and the speed; the rest has no value.
TEST(TimerTexts, WithoutAnnouncedSize) {
  // 12800000 bytes are 12,5 MB at 1024000 bytes each; without a size, the percentage and the
  // remaining time get the placeholder text.
  EXPECT_EQ(ReceivedTexts(12800000, ",").Megabytes, "12,5 MB");
  EXPECT_EQ(ReceivedTexts(12800000, ",").Percent, "\xE2\x80\x94");
  const TTimerTexts texts = SpeedTexts(1260000, 10, ",");
  EXPECT_EQ(texts.Speed, "126 KB/s");
  EXPECT_EQ(texts.Remaining, "\xE2\x80\x94");
}

TEST(Position, StaysWithinZeroAndMaximum) {
  constexpr auto big = std::numeric_limits<std::int64_t>::max();
  // 900 plus 200 stops at the maximum, a position already above the maximum is pulled down to it,
  // and big - 1 plus 10 gives big instead of overflowing.
  EXPECT_EQ(AddToPosition(0, 100, 1000), 100);
  EXPECT_EQ(AddToPosition(900, 200, 1000), 1000);
  EXPECT_EQ(AddToPosition(1000, 1, 500), 500);
  EXPECT_EQ(AddToPosition(big - 1, 10, big), big);
}

TEST(TitlePercent, WholePartWithoutOverflow) {
  constexpr auto big = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t position, maximum;
    int percent;
  };
  // The whole part is kept, so 999 of 1000 is 99; a maximum of 0 gives 0; big / 100 of big gives 0
  // because big / 100 times 100 is below big, while one more gives 1.
  const Case cases[] = {
      {999, 1000, 99},
      {50000000, 100000000, 50},
      {1000, 1000, 100},
      {0, 1000, 0},
      {1, 0, 0},
      {big - 1, big, 99},
      {big / 2 + 1, big, 50},
      {big / 100, big, 0},
      {big / 100 + 1, big, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(TitlePercent(c.position, c.maximum), c.percent);
  }
}

}  // namespace
}  // namespace kovaro
