#include "option_values.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarsel::demo {

int32_t TruncateToInt32(double value) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  if (std::isnan(value)) return 0;
  // Compared before the cast: converting a double outside the range of the
  // target type is undefined.
  if (value >= static_cast<double>(kMax) + 1.0) return kMax;
  if (value <= static_cast<double>(kMin) - 1.0) return kMin;
  return static_cast<int32_t>(value);
}

int32_t LowBits32(long value) {
  constexpr uint32_t kSignBit = 0x80000000u;
  const uint32_t low = static_cast<uint32_t>(value);
  if (low < kSignBit) return static_cast<int32_t>(low);
  // Two's complement by hand: the cast of an unsigned value above the
  // signed range is implementation-defined before C++20.
  return static_cast<int32_t>(low - kSignBit) +
         std::numeric_limits<int32_t>::min();
}

tpdentry::Direction DirectionFromText(const char* text) {
  const int32_t value = TruncateToInt32(std::strtod(text, nullptr));
  if (value > 0) return tpdentry::posi;
  if (value < 0) return tpdentry::nega;
  return tpdentry::stop;
}

bool LightFromText(const char* text) {
  return LowBits32(std::strtol(text, nullptr, 10)) > 0;
}

}  // namespace tarsel::demo
