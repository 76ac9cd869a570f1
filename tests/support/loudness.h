#pragma once
// Loudness of decoded sound as the EBU R128 meter of the filter library measures it.
#include "support/read_back.h"

namespace orvo::testing {

// Integrated loudness in LUFS, NAN when the meter cannot be set up.
double IntegratedLoudness(const TAudioRead& sound);

}  // namespace orvo::testing
