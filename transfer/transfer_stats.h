#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Figures of the progress page. Pure arithmetic: the window passes the locale's separator.
namespace kovaro {

// A value with exactly four decimals, held as a count of ten-thousandths.
struct TDecimal4 {
  std::int64_t Units = 0;

  long double AsLongDouble() const { return static_cast<long double>(Units) / 10000.0L; }
  friend bool operator==(TDecimal4, TDecimal4) = default;
};

// Rounds a quotient to the nearest ten-thousandth, an exact half to the even neighbour.
// Empty when the quotient has no value (division by zero) or does not fit.
std::optional<TDecimal4> Decimal4FromQuotient(long double numerator, long double denominator);

// Plain decimal notation: no trailing zeros, no separator for whole values.
std::string FormatDecimal4(TDecimal4 value, std::string_view separator);

// A megabyte of the read-outs: 1000 kilobytes of 1024 bytes.
inline constexpr std::int64_t BytesPerMegabyte = 1024000;

// Shown where a figure has no value.
inline constexpr std::string_view NoValueText = "\xE2\x80\x94";

// The position after a counted read, kept within 0 to maximum.
std::int64_t AddToPosition(std::int64_t position, std::int64_t count, std::int64_t maximum);

// Whole per cent of position in maximum, exact for every 64-bit size.
int TitlePercent(std::int64_t position, std::int64_t maximum);

// Texts of the megabytes read-out ("1,2305 MB z 4,5 MB") and the percentage ("27,3444 %").
struct TProgressTexts {
  std::string Megabytes;
  std::string Percent;
};
// between: what stands between the two figures, in the user's language.
TProgressTexts ProgressTexts(std::int64_t position, std::int64_t downloadSize,
                             std::string_view separator, std::string_view between = " MB z ");

// A size in the read-outs' megabytes ("40,96 MB").
std::string MegabytesText(std::int64_t bytes, std::string_view separator);

// Without an announced size: the megabytes received ("12,5 MB") and no percentage.
TProgressTexts ReceivedTexts(std::int64_t position, std::string_view separator);

// Texts of the speed ("126 KB/s") and remaining time ("25,9487 s", never below zero) after
// elapsedSeconds, which may be fractional.
struct TTimerTexts {
  std::string Speed;
  std::string Remaining;
};
TTimerTexts TimerTexts(std::int64_t position, std::int64_t downloadSize, long double elapsedSeconds,
                       std::string_view separator);

// Without an announced size: the speed, and no remaining time.
TTimerTexts SpeedTexts(std::int64_t position, long double elapsedSeconds,
                       std::string_view separator);

}  // namespace kovaro
