// Writes the seed inputs of the fuzz targets: short valid sounds for the sound loaders
// (WAVE in several formats and layouts, Ogg Vorbis mono, stereo, 5.1 and chained) and a
// few command lines for the argument reader.
// Usage: make_fuzz_corpus DIR   (creates DIR/sound and DIR/command_line)
#include <sys/stat.h>

#include <cstdio>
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

  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  using Spec = testdata::WaveSpec&;
  // A WAVE of `frames` frames: 16-bit stereo at 8000 Hz unless `layout` changes it.
  auto wave = [&](const std::string& name, auto layout, size_t frames) {
    testdata::WaveSpec spec;
    spec.rate = 8000;
    layout(spec);
    files.emplace_back(sound + "/" + name + ".wav",
                       testdata::MakeWave(spec, Samples(spec.channels, spec.bits, frames)));
  };
  wave("pcm16_stereo", [](Spec) {}, 64);
  wave("pcm8_mono", [](Spec w) { w.channels = 1; w.rate = 11025; w.bits = 8; }, 63);
  wave("pcm24_stereo", [](Spec w) { w.bits = 24; }, 32);
  wave("pcm32_mono", [](Spec w) { w.channels = 1; w.bits = 32; }, 32);
  wave("float32_stereo", [](Spec w) { w.format_tag = 3; w.bits = 32; }, 32);
  wave("extensible_6ch", [](Spec w) { w.channels = 6; w.extensible = true; }, 16);
  wave("cb_size", [](Spec w) { w.channels = 1; w.with_cb_size = true; }, 16);
  wave("chunks_between", [](Spec w) {
    w.channels = 1;
    w.bits = 8;
    w.before_data = {{"LIST", Bytes("INFOabc"), true}, {"fact", {1, 0, 0, 0}, true}};
  }, 33);
  wave("odd_chunk_unpadded", [](Spec w) {
    w.channels = 1;
    w.before_data = {{"junk", {1, 2, 3}, false}};
  }, 16);
  wave("data_past_end", [](Spec w) { w.data_size = 4096; }, 16);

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
