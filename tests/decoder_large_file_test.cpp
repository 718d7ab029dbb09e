// A WAVE file larger than 2 GiB through the decoders in file mode. Where long has 32 bits
// (Windows, 32-bit Linux) the file cannot be measured or read beyond 2 GiB with
// fseek/ftell; the decoders must measure it, open it and read it as anywhere else. The
// file is sparse: a few seconds of tone at its start, then a hole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decoders/decoder_registry.h"
#include "decoders/format_decoders.h"
#include "decoders/ogg_decoder.h"
#include "platform/heap.h"
#include "platform/stream_offset.h"
#include "runtime/private_heap.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr int kChannels = 2;
constexpr int kRate = 44100;
constexpr uint64_t kDataBytes = 3ull << 30;  // 3 GiB of 16-bit stereo

class DecoderLargeFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(0, 0);
    OggDecoderInstall();
    FormatDecodersInstall();
  }
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  // Writes the header and `head` as the first samples, and ends the data chunk
  // kDataBytes after its start with one written byte.
  bool WriteSparseWave(const std::vector<int16_t>& head) {
    testdata::WaveLayout layout;
    layout.channels = kChannels;
    layout.rate = kRate;
    layout.data_size = static_cast<int64_t>(kDataBytes);
    layout.riff_size = static_cast<int64_t>(36 + kDataBytes);
    const std::vector<uint8_t> image = testdata::MakeWave(layout, testdata::PcmBytes(head));
    path_ = testdata::TempPath(".wav");
    FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(image.data(), 1, image.size(), file) == image.size() &&
              PlatformStreamSeek(file, static_cast<int64_t>(44 + kDataBytes - 1)) &&
              std::fputc(0, file) == 0;
    ok = std::fclose(file) == 0 && ok;
    return ok;
  }
  std::string path_;
};

TEST_F(DecoderLargeFileTest, MeasuresOpensAndReadsAWaveBeyondTwoGigabytes) {
  const std::vector<int16_t> head = testdata::Sine(kChannels, kRate, 4410, 440.0);
  ASSERT_TRUE(WriteSparseWave(head)) << "could not write the sparse file";

  DecoderHandle* decoder = DecoderOpen(path_.c_str(), nullptr, 0, 0);
  ASSERT_NE(decoder, nullptr) << "a WAVE file of 3 GiB was refused";
  EXPECT_EQ(DecoderChannels(decoder), kChannels);
  EXPECT_EQ(DecoderRate(decoder), kRate);
  EXPECT_EQ(DecoderLength(decoder), static_cast<int32_t>(kDataBytes / (2 * kChannels)));
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int16_t> got(head.size() + 64, 1);
    const int32_t bytes = static_cast<int32_t>(got.size() * sizeof(int16_t));
    ASSERT_EQ(DecoderRead(decoder, got.data(), bytes, 0, 0), bytes) << "pass " << pass;
    got.resize(head.size());
    EXPECT_TRUE(got == head) << "not the samples at the start, pass " << pass;
    ASSERT_EQ(DecoderRewind(decoder), 0);
  }
  DecoderClose(decoder);
}

}  // namespace
