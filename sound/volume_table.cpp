// Volume percent to attenuation: a logarithmic scale from -40 dB at 1 % to 0 dB at 100 %.
#include <cmath>
#include "sound/sound_internal.h"

void VolumeTableBuild(int32_t table[101]) {
  for (int k = 1; k <= 99; ++k) {
    double x = 1000.0 * k;
    double value = std::log10(x) * 20.0 * 100.0;
    table[k] = static_cast<int32_t>(value);  // truncation toward zero
  }
  table[0] = 0;
  table[100] = 10000;
}
