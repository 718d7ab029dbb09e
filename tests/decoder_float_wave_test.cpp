// Float WAVE data (32 and 64 bits) that reaches the decoders (64-bit, which the device does
// not take, and any float file opened as a stream) decodes at full scale: rounded to
// 16 bits, beyond full scale clipped, a sample that is not a number silent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "decoders/decoder_registry.h"
#include "decoders/flac_decoder.h"
#include "decoders/mp3_decoder.h"
#include "decoders/ogg_decoder.h"
#include "decoders/sndfile_decoder.h"
#include "tests/support/decoders.h"
#include "runtime/private_heap.h"
#include "tools/testdata/testdata.h"

namespace {

class FloatWaveTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    testsupport::InstallEveryDecoder();
  }
};

TEST_P(FloatWaveTest, DecodesAtFullScale) {
  const int bits = GetParam();
  const double values[] = {0.0, 0.5, -0.5, 0.25, 1.5, -2.0, 0.999, -1.0,
                           std::numeric_limits<double>::quiet_NaN(), 1e-6};
  const int16_t expected[] = {0, 16384, -16384, 8192, 32767, -32768, 32735, -32768, 0, 0};
  std::vector<uint8_t> data;
  for (int repeat = 0; repeat < 100; ++repeat) {
    for (double v : values) {
      if (bits == 64) {
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        data.insert(data.end(), b, b + 8);
      } else {
        const float f = static_cast<float>(v);
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        data.insert(data.end(), b, b + 4);
      }
    }
  }
  testdata::WaveLayout layout;
  layout.format_tag = 3;
  layout.channels = 2;
  layout.rate = 44100;
  layout.bits = static_cast<uint16_t>(bits);
  const std::vector<uint8_t> file = testdata::MakeWave(layout, data);
  DecoderHandle* h = DecoderOpen(nullptr, file.data(), static_cast<uint32_t>(file.size()), 0);
  ASSERT_NE(h, nullptr);
  std::vector<int16_t> got(1000 + 64);
  const int32_t bytes = DecoderRead(h, got.data(), static_cast<int32_t>(got.size() * 2), 0, 0);
  ASSERT_EQ(bytes, 2000);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(got[i], expected[i % 10]) << "sample " << i << " of value " << values[i % 10];
  }
  DecoderClose(h);
}

INSTANTIATE_TEST_SUITE_P(Widths, FloatWaveTest, ::testing::Values(32, 64));

}  // namespace
