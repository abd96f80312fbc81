/*
 * Turns byte counts and elapsed time into the progress figures and texts of a run. Values are kept
 * as TDecimal4, a count of ten-thousandths in Units: Decimal4FromQuotient builds one from a
 * quotient, and FormatDecimal4 prints it with the given decimal separator and no trailing zeros.
 * AddToPosition and TitlePercent stay in integers and avoid overflow. Any text whose quotient
 * cannot be formed falls back to NoValueText.
 */
#include "transfer/transfer_stats.h"

#include <cmath>
#include <limits>

namespace kovaro {

// Rounds numerator / denominator to four decimals. It gives nothing for a zero denominator, a
// non-finite result or a result outside int64. For example, 3 / 8 gives 0.375 × 10000 = 3750
// units.
std::optional<TDecimal4> Decimal4FromQuotient(long double numerator, long double denominator) {
  if (denominator == 0.0L) return std::nullopt;
  const long double scaled = (numerator / denominator) * 10000.0L;
  if (!std::isfinite(scaled)) return std::nullopt;
  // The default rounding mode rounds an exact half to the even neighbour.
  const long double rounded = std::nearbyintl(scaled);
  // Using >= at the top rejects every value the cast below could not hold.
  constexpr long double limit = 9223372036854775807.0L;
  if (rounded >= limit || rounded < -limit) return std::nullopt;
  return TDecimal4{static_cast<std::int64_t>(rounded)};
}

std::string FormatDecimal4(TDecimal4 value, std::string_view separator) {
  std::string text;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value.Units);
  if (value.Units < 0) {
    text += '-';
    // The unsigned negation wraps to the absolute value, and this also holds for the int64
    // minimum.
    magnitude = 0 - magnitude;
  }
  text += std::to_string(magnitude / 10000);
  std::uint64_t fraction = magnitude % 10000;
  // For example, Units 12305 prints as "1" + separator + "2305", and Units 10500 pads 500 to
  // "0500" and trims it to "05". Units 10000 prints "1" with no separator.
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 4 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += separator;
    text += digits;
  }
  return text;
}

std::int64_t AddToPosition(std::int64_t position, std::int64_t count, std::int64_t maximum) {
  // The result always lies in [0, maximum], with a negative maximum taken as 0. On overflow, a
  // positive count gives the maximum and anything else gives 0.
  if (maximum < 0) maximum = 0;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(position, count, &sum)) sum = count > 0 ? maximum : 0;
  if (sum > maximum) return maximum;
  if (sum < 0) return 0;
  return sum;
}

int TitlePercent(std::int64_t position, std::int64_t maximum) {
  if (maximum <= 0 || position <= 0) return 0;
  const auto max = static_cast<std::uint64_t>(maximum);
  const auto pos = static_cast<std::uint64_t>(position);
  // The result is floor(position × 100 / maximum). For example, position 3 and maximum 8 give
  // whole 0 and rest 3, and the 100 additions pass 8 thirty-seven times, giving 37.
  std::uint64_t whole = (pos / max) * 100;
  // The remainder times 100, divided by the maximum, by repeated addition: no product overflows.
  const std::uint64_t rest = pos % max;
  std::uint64_t carry = 0;
  for (int i = 0; i < 100; ++i) {
    carry += rest;
    if (carry >= max) {
      carry -= max;
      ++whole;
    }
  }
  return whole > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(whole);
}

TProgressTexts ProgressTexts(std::int64_t position, std::int64_t downloadSize,
                             std::string_view separator, std::string_view between) {
  const auto a = Decimal4FromQuotient(static_cast<long double>(position), BytesPerMegabyte);
  const auto b = Decimal4FromQuotient(static_cast<long double>(downloadSize), BytesPerMegabyte);
  TProgressTexts texts;
  texts.Megabytes = FormatDecimal4(a.value_or(TDecimal4{}), separator) + std::string(between) +
                    FormatDecimal4(b.value_or(TDecimal4{}), separator) + " MB";
  std::optional<TDecimal4> c;
  // The percent uses the rounded megabyte figures, so it agrees with the megabytes shown. A size
  // that rounds to zero gives NoValueText.
  if (a && b && b->Units != 0) {
    c = Decimal4FromQuotient(
        (static_cast<long double>(a->Units) / static_cast<long double>(b->Units)) * 100.0L, 1.0L);
  }
  texts.Percent = c ? FormatDecimal4(*c, separator) + " %" : std::string(NoValueText);
  return texts;
}

std::string MegabytesText(std::int64_t bytes, std::string_view separator) {
  const auto a = Decimal4FromQuotient(static_cast<long double>(bytes), BytesPerMegabyte);
  return FormatDecimal4(a.value_or(TDecimal4{}), separator) + " MB";
}

TProgressTexts ReceivedTexts(std::int64_t position, std::string_view separator) {
  return {MegabytesText(position, separator), std::string(NoValueText)};
}

TTimerTexts TimerTexts(std::int64_t position, std::int64_t downloadSize, long double elapsedSeconds,
                       std::string_view separator) {
  TTimerTexts texts;
  // Speed is bytes per millisecond, that is KB/s of 1000 bytes. A zero elapsed time gives no
  // value.
  const auto speed =
      Decimal4FromQuotient(static_cast<long double>(position), elapsedSeconds * 1000.0L);
  texts.Speed = speed ? FormatDecimal4(*speed, separator) + " KB/s" : std::string(NoValueText);
  std::optional<TDecimal4> remaining;
  // Remaining seconds are the bytes left divided by 1024, then by the rounded speed. None is given
  // when the speed rounds to zero.
  if (speed && speed->Units != 0) {
    const long double rest =
        static_cast<long double>(downloadSize) - static_cast<long double>(position);
    const long double left = (rest > 0 ? rest : 0.0L) / 1024.0L;
    remaining = Decimal4FromQuotient(left, speed->AsLongDouble());
  }
  texts.Remaining =
      remaining ? FormatDecimal4(*remaining, separator) + " s" : std::string(NoValueText);
  return texts;
}

TTimerTexts SpeedTexts(std::int64_t position, long double elapsedSeconds,
                       std::string_view separator) {
  // Passing the position as the size only reuses the speed text. The remaining text is then
  // replaced.
  TTimerTexts texts = TimerTexts(position, position, elapsedSeconds, separator);
  texts.Remaining = std::string(NoValueText);
  return texts;
}

}  // namespace kovaro
