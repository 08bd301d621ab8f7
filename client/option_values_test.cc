/*
 * Table-driven tests for the option readers. Each case pairs an input with its expected result,
 * and the loop names the input that failed. Together they pin truncation toward zero, clamping at
 * the int32 ends, the low-32-bit reading of a long, and how strtod and strtol read only a leading
 * number.
 */
#include "option_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using tarsel::demo::DirectionFromText;
using tarsel::demo::LightFromText;
using tarsel::demo::LowBits32;
using tarsel::demo::TruncateToInt32;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The clamp cases sit on both sides of each end. 2147483647.9 truncates to kMax through the cast,
// while 2147483648.0 equals kMax + 1.0 and takes the early return. Infinities clamp, and NaN gives
// 0.
TEST(TruncateToInt32Test, CutsTowardZeroAndClampsAtTheEnds) {
  const struct {
    double value;
    int32_t expected;
  } cases[] = {
      {0.0, 0},
      {0.999, 0},
      {-0.999, 0},
      {2.7, 2},
      {-2.7, -2},
      {2147483647.9, kMax},
      {2147483648.0, kMax},
      {-2147483648.9, kMin},
      {-2147483649.0, kMin},
      {1e300, kMax},
      {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateToInt32(c.value), c.expected) << "value " << c.value;
  }
}

// Each expected value is the input reduced modulo 2^32 and read as signed: 4294967297 leaves 1,
// and -4294967295 plus 2^32 also leaves 1.
TEST(LowBits32Test, KeepsTheLowBitsAsASignedNumber) {
  const struct {
    long value;
    int32_t expected;
  } cases[] = {
      {0, 0},
      {-3, -3},
      {kMax, kMax},
      {2147483648L, kMin},
      {4294967295L, -1},
      {4294967296L, 0},
      {4294967297L, 1},
      {-4294967295L, 1},
      {std::numeric_limits<long>::max(), -1},
      {std::numeric_limits<long>::min(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LowBits32(c.value), c.expected) << "value " << c.value;
  }
}

// strtod stops at the first character it cannot use, so "2x" and "1,5" read 1, and "abc" and ""
// read 0. It also accepts hex and infinity, so "0x10" reads 16 and "inf" clamps to kMax before the
// sign test.
TEST(DirectionFromTextTest, ReadsTheLeadingNumber) {
  const struct {
    const char* text;
    tpdentry::Direction expected;
  } cases[] = {
      {"1", tpdentry::posi},      {"1.5", tpdentry::posi},
      {"0.9", tpdentry::stop},    {"-0.9", tpdentry::stop},
      {"0", tpdentry::stop},      {"-1", tpdentry::nega},
      {"-2.7", tpdentry::nega},   {"abc", tpdentry::stop},
      {"", tpdentry::stop},       {"  3", tpdentry::posi},
      {"2x", tpdentry::posi},     {"1e300", tpdentry::posi},
      {"-1e300", tpdentry::nega}, {"nan", tpdentry::stop},
      {"inf", tpdentry::posi},    {"-inf", tpdentry::nega},
      {"0x10", tpdentry::posi},   {"1,5", tpdentry::posi},
      {"0,5", tpdentry::stop},    {"-2147483649", tpdentry::nega},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectionFromText(c.text), c.expected)
        << "text \"" << c.text << "\"";
  }
}

// strtol in base 10 stops at the dot, so "1.9" reads 1 and "0.9" reads 0. 2147483648 sets the sign
// bit of the low 32 bits, reads as kMin and so leaves the light off.
TEST(LightFromTextTest, IsOnForADecimalIntegerAboveZero) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"1", true},
      {"1.9", true},
      {"07", true},
      {"0", false},
      {"0.9", false},
      {"-3", false},
      {"abc", false},
      {"", false},
      {"0x10", false},  // base 10: reads the 0 only
      {"2147483648", false},
      {"4294967296", false},
      {"4294967297", true},
      {"99999999999999999999", false},  // held at LONG_MAX: low bits are -1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LightFromText(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

}  // namespace
