#pragma once

#include <cstdint>

#include "tarsel_ptz_driver_entry.pb.h"

// How tarsel_ptz_demo reads the values of its options. No value is
// rejected: text that is no number reads as 0.
namespace tarsel::demo {

// The number cut toward zero; beyond the 32-bit range it gives the nearest
// end of the range, and NaN gives 0.
int32_t TruncateToInt32(double value);

// The low 32 bits of the value, read as a signed number.
int32_t LowBits32(long value);

// -p, -t, -z: a number of at least 1 moves in the positive sense, one of at
// most -1 in the negative sense, anything between stops.
tpdentry::Direction DirectionFromText(const char* text);

// -l: a decimal integer whose low 32 bits are above 0 switch the light on.
bool LightFromText(const char* text);

}  // namespace tarsel::demo
