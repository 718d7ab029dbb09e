// Writes the seed inputs of the fuzz targets: short valid sounds for the sound loaders
// (WAVE in several formats and layouts, Ogg Vorbis mono, stereo, 5.1 and chained), a few
// command lines for the argument reader, and for the decoders of the other formats the
// streams real files have that once played wrong (made with Debian's encoders: MP3s with
// ID3v2.2 tags and stray bytes before the first frame, an 11.025 kHz MP3, a 6-channel
// Opus of 2.5 ms packets, an Opus cut and damaged, a 384 kHz WAVE).
// Usage: make_fuzz_corpus DIR   (creates DIR/sound, DIR/command_line and DIR/formats)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tools/testdata/testdata.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// `frames` frames of a quiet tone as raw sample bytes of the given width.
std::vector<uint8_t> Samples(int channels, int bits, size_t frames) {
  const auto pcm = testdata::Sine(channels, 8000, frames, 500.0);
  std::vector<uint8_t> out;
  for (int16_t s : pcm) {
    const int value = s;
    switch (bits) {
      case 8:
        out.push_back(static_cast<uint8_t>((value >> 8) + 128));
        break;
      case 24:
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
        break;
      case 32:
        out.push_back(0);
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
        break;
      default:
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    }
  }
  return out;
}

// The output of an encoder's command line run on a WAVE of `pcm` ({in} and {out} in
// `command` stand for the files); empty when it fails.
std::vector<uint8_t> Encode(const std::string& command, const std::vector<int16_t>& pcm,
                            int channels, int rate, const std::string& suffix) {
  const std::string in = testdata::TempPath(".wav"), out = testdata::TempPath(suffix);
  std::string line = command;
  line.replace(line.find("{in}"), 4, in);
  line.replace(line.find("{out}"), 5, out);
  std::vector<uint8_t> bytes;
  if (testdata::WriteFile(in, testdata::MakeWave16(pcm, channels, rate)) &&
      std::system((line + " >/dev/null 2>&1").c_str()) == 0) {
    bytes = testdata::ReadFile(out);
  }
  unlink(in.c_str());
  unlink(out.c_str());
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string sound = dir + "/sound";
  const std::string command_line = dir + "/command_line";
  mkdir(dir.c_str(), 0755);
  mkdir(sound.c_str(), 0755);
  mkdir(command_line.c_str(), 0755);
  const std::string formats = dir + "/formats";
  mkdir(formats.c_str(), 0755);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  using Layout = testdata::WaveLayout&;
  // A WAVE of `frames` frames: 16-bit stereo at 8000 Hz unless `change` changes it.
  auto wave = [&](const std::string& name, auto change, size_t frames) {
    testdata::WaveLayout layout;
    layout.rate = 8000;
    change(layout);
    files.emplace_back(sound + "/" + name + ".wav",
                       testdata::MakeWave(layout, Samples(layout.channels, layout.bits, frames)));
  };
  wave("pcm16_stereo", [](Layout) {}, 64);
  wave("pcm8_mono", [](Layout w) { w.channels = 1; w.rate = 11025; w.bits = 8; }, 63);
  wave("pcm24_stereo", [](Layout w) { w.bits = 24; }, 32);
  wave("pcm32_mono", [](Layout w) { w.channels = 1; w.bits = 32; }, 32);
  wave("float32_stereo", [](Layout w) { w.format_tag = 3; w.bits = 32; }, 32);
  wave("extensible_6ch", [](Layout w) { w.channels = 6; w.extensible = true; }, 16);
  wave("cb_size", [](Layout w) { w.channels = 1; w.with_cb_size = true; }, 16);
  wave("chunks_between", [](Layout w) {
    w.channels = 1;
    w.bits = 8;
    w.before_data = {{"LIST", Bytes("INFOabc"), true}, {"fact", {1, 0, 0, 0}, true}};
  }, 33);
  wave("odd_chunk_unpadded", [](Layout w) {
    w.channels = 1;
    w.before_data = {{"junk", {1, 2, 3}, false}};
  }, 16);
  wave("data_past_end", [](Layout w) { w.data_size = 4096; }, 16);

  const auto mono = testdata::Sine(1, 8000, 800, 440.0);
  const auto stereo = testdata::Sine(2, 11025, 600, 330.0);
  const auto surround = testdata::Sine(6, 8000, 300, 220.0);
  files.emplace_back(sound + "/mono.ogg", testdata::EncodeVorbis(mono, 1, 8000, 0.0f, 1));
  files.emplace_back(sound + "/stereo.ogg", testdata::EncodeVorbis(stereo, 2, 11025, 0.0f, 2));
  files.emplace_back(sound + "/surround.ogg", testdata::EncodeVorbis(surround, 6, 8000, 0.0f, 3));
  files.emplace_back(sound + "/empty.ogg", testdata::EncodeVorbis({}, 1, 8000, 0.0f, 4));
  files.emplace_back(sound + "/chained.ogg",
                     testdata::Chain({testdata::EncodeVorbis(mono, 1, 8000, 0.0f, 5),
                                      testdata::EncodeVorbis(stereo, 2, 11025, 0.0f, 6)}));

  // A 384 kHz WAVE, 32-bit in an EXTENSIBLE record: above the device's rates.
  {
    testdata::WaveLayout layout;
    layout.rate = 384000;
    layout.bits = 32;
    layout.extensible = true;
    const auto high = testdata::MakeWave(layout, Samples(2, 32, 256));
    files.emplace_back(sound + "/pcm32_384k.wav", high);
    files.emplace_back(formats + "/pcm32_384k.wav", high);
  }
  // MP3s: an ID3v2.2 tag, then stray bytes and a lone header of another rate before the
  // first frame; and a mono stream at 11.025 kHz.
  const auto mp3_tone = testdata::Sine(1, 22050, 4000, 440.0);
  const auto mp3 = Encode("lame --quiet {in} {out}", mp3_tone, 1, 22050, ".mp3");
  if (mp3.size() > 4) {
    std::vector<uint8_t> tagged = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 13,
                                   'T', 'T', '2', 0, 0, 7, 0, 'a', ' ', 't', 'o', 'n', 'e'};
    for (int i = 0; i < 100; ++i) tagged.push_back(static_cast<uint8_t>(i * 37));
    tagged.insert(tagged.end(), {0xFF, 0xF3, static_cast<uint8_t>(mp3[2] ^ 0x04), mp3[3]});
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    files.emplace_back(formats + "/id3v22_junk_first.mp3", tagged);
  }
  files.emplace_back(formats + "/mono_11025.mp3",
                     Encode("lame --quiet {in} {out}", testdata::Sine(1, 11025, 3000, 300.0), 1,
                            11025, ".mp3"));
  // Opus: six channels in 2.5 ms packets, and a stream cut short with bytes flipped.
  files.emplace_back(formats + "/six_2p5ms.opus",
                     Encode("opusenc --quiet --bitrate 256 --framesize 2.5 {in} {out}",
                            testdata::Sine(6, 48000, 2400, 220.0), 6, 48000, ".opus"));
  auto damaged = Encode("opusenc --quiet --bitrate 16 --max-delay 100 {in} {out}",
                        testdata::Sine(2, 48000, 96000, 330.0), 2, 48000, ".opus");
  if (damaged.size() > 2000) {
    // Bytes flipped in the middle, and the last page cut short.
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 200; i += 23) damaged[i] ^= 0x5A;
    damaged.resize(damaged.size() - 100);
  }
  files.emplace_back(formats + "/damaged.opus", damaged);

  const char* lines[] = {
      "prog a b",
      "prog \"my file.ogg\"",
      "prog \"my file.ogg",
      "prog \"\" x",
      "prog \"a\"b",
      "prog a\"b c\"",
      "   prog a   ",
      "\"C:\\my dir\\prog\" a",
      "prog\ta",
  };
  int n = 0;
  for (const char* line : lines) {
    files.emplace_back(command_line + "/line" + std::to_string(n++), Bytes(line));
  }

  for (const auto& [path, bytes] : files) {
    if (bytes.empty() || !testdata::WriteFile(path, bytes)) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
