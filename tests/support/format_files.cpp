/*
 * Builds encoded test files from 16-bit PCM and decodes files back for comparison. Most formats go
 * through an external encoder: the PCM is written as a temporary 16-bit WAVE, and the encoder's
 * output file is read back. Three WAVE variants are built directly instead, by editing a generated
 * header. LibraryDecode gives the reference decode, using libFLAC for Ogg FLAC and libsndfile for
 * everything else.
 */
#include "tests/support/format_files.h"

#include <FLAC/stream_decoder.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tools/testdata/testdata.h"

namespace testsupport {

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian, the byte order of WAVE header fields.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Runs `command` with {in} and {out} replaced by the paths of a 16-bit WAVE of the PCM and
// of the result, and returns the result's bytes.
Bytes ThroughTool(const std::string& command, const std::vector<int16_t>& pcm, int channels,
                  int rate, const std::string& suffix) {
  // Both temporary files are removed whatever happens. The result stays empty when writing the
  // input fails or the command exits non-zero.
  const std::string in = testdata::TempPath(".wav"), out = testdata::TempPath(suffix);
  Bytes result;
  if (testdata::WriteFile(in, testdata::MakeWave16(pcm, channels, rate))) {
    std::string line = command;
    // The paths are single-quoted so that the shell takes each one as a single word.
    line.replace(line.find("{in}"), 4, "'" + in + "'");
    line.replace(line.find("{out}"), 5, "'" + out + "'");
    if (RunQuiet(line)) result = testdata::ReadFile(out);
  }
  unlink(in.c_str());
  unlink(out.c_str());
  return result;
}

Bytes Wave12In16(std::vector<int16_t> pcm, int channels, int rate) {
  // Clearing the low 4 bits leaves 12 significant bits, so the declared depth holds exactly; for
  // example, 0x1237 becomes 0x1230.
  for (int16_t& s : pcm) s = static_cast<int16_t>(s & ~0xF);
  testdata::WaveLayout layout;
  layout.channels = static_cast<uint16_t>(channels);
  layout.rate = static_cast<uint32_t>(rate);
  Bytes wave = testdata::MakeWave(layout, testdata::PcmBytes(pcm));
  // Offset 34 is bitsPerSample: 20 for the start of the format record, plus 14 within it.
  Put16(wave, 34, 12);  // bits per sample; block align stays 2 x channels
  return wave;
}

Bytes Wave20In24(const std::vector<int16_t>& pcm, int channels, int rate) {
  Bytes data;
  for (int16_t s : pcm) {
    // Example: s = -1 gives v = -256, which is stored as bytes 00 FF FF.
    const int32_t v = static_cast<int32_t>(s) * 256;  // 16 significant bits, 20 declared
    data.push_back(static_cast<uint8_t>(v));
    data.push_back(static_cast<uint8_t>(v >> 8));
    data.push_back(static_cast<uint8_t>(v >> 16));
  }
  testdata::WaveLayout layout;
  layout.channels = static_cast<uint16_t>(channels);
  layout.rate = static_cast<uint32_t>(rate);
  layout.bits = 24;
  Bytes wave = testdata::MakeWave(layout, data);
  // Declares 20 bits in the 24-bit container; the low 8 bits of every sample are zero.
  Put16(wave, 34, 20);
  return wave;
}

Bytes WaveOddGuid(const std::vector<int16_t>& pcm, int channels, int rate) {
  testdata::WaveLayout layout;
  layout.channels = static_cast<uint16_t>(channels);
  layout.rate = static_cast<uint32_t>(rate);
  layout.extensible = true;
  Bytes wave = testdata::MakeWave(layout, testdata::PcmBytes(pcm));
  // The SubFormat GUID sits at 20 + 24 in a 40-byte record: keep its PCM tag, change the rest.
  for (size_t i = 2; i < 16; ++i) wave[44 + i] = static_cast<uint8_t>(0x11 * i);
  return wave;
}

}  // namespace

const char* FormatName(Format format) {
  switch (format) {
    case Format::Flac: return "Flac";
    case Format::OggFlac: return "OggFlac";
    case Format::Opus: return "Opus";
    case Format::Mp3: return "Mp3";
    case Format::WaveMuLaw: return "WaveMuLaw";
    case Format::WaveALaw: return "WaveALaw";
    case Format::WaveImaAdpcm: return "WaveImaAdpcm";
    case Format::WaveMsAdpcm: return "WaveMsAdpcm";
    case Format::WaveMp3: return "WaveMp3";
    case Format::Wave12In16: return "Wave12In16";
    case Format::Wave20In24: return "Wave20In24";
    case Format::WaveOddGuid: return "WaveOddGuid";
  }
  return "?";
}

// Formats listed here decode back to the PCM that was written. The rest go through lossy codecs,
// companding or ADPCM.
bool FormatLossless(Format format) {
  switch (format) {
    case Format::Flac: case Format::OggFlac: case Format::Wave12In16: case Format::Wave20In24:
    case Format::WaveOddGuid:
      return true;
    default:
      return false;
  }
}

// Discards both stdout and stderr. The result is true only when the shell reports exit status 0.
bool RunQuiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// An empty result means the external tool failed or produced nothing.
Bytes EncodeFormat(Format format, const std::vector<int16_t>& pcm, int channels, int rate) {
  switch (format) {
    case Format::Flac: return ThroughTool("flac -s -f -o {out} {in}", pcm, channels, rate, ".flac");
    case Format::OggFlac:
      return ThroughTool("flac -s -f --ogg -o {out} {in}", pcm, channels, rate, ".oga");
    case Format::Opus:
      return ThroughTool("opusenc --quiet --max-delay 100 {in} {out}", pcm, channels, rate, ".opus");
    case Format::Mp3: return ThroughTool("lame --quiet -b 192 {in} {out}", pcm, channels, rate, ".mp3");
    case Format::WaveMuLaw: return ThroughTool("sox {in} -e u-law {out}", pcm, channels, rate, ".wav");
    case Format::WaveALaw: return ThroughTool("sox {in} -e a-law {out}", pcm, channels, rate, ".wav");
    case Format::WaveImaAdpcm:
      return ThroughTool("sox {in} -e ima-adpcm {out}", pcm, channels, rate, ".wav");
    case Format::WaveMsAdpcm:
      return ThroughTool("sox {in} -e ms-adpcm {out}", pcm, channels, rate, ".wav");
    case Format::WaveMp3:
      // This is MP3 data carried inside a WAVE container.
      return ThroughTool("ffmpeg -nostdin -loglevel quiet -y -i {in} -c:a libmp3lame -f wav {out}",
                         pcm, channels, rate, ".wav");
    case Format::Wave12In16: return Wave12In16(pcm, channels, rate);
    case Format::Wave20In24: return Wave20In24(pcm, channels, rate);
    case Format::WaveOddGuid: return WaveOddGuid(pcm, channels, rate);
  }
  return {};
}

namespace {

// Carries the Decoded target through libFLAC's client-data pointer.
struct FlacSink {
  Decoded* out;
};

FLAC__StreamDecoderWriteStatus FlacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* user) {
  Decoded* out = static_cast<FlacSink*>(user)->out;
  const unsigned bits = frame->header.bits_per_sample;
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    for (unsigned c = 0; c < frame->header.channels; ++c) {
      const int32_t v = buffer[c][i];
      // Brings every bit depth to 16: 24-bit samples shift right by 8, and 8-bit samples shift
      // left by 8. For example, 0x123456 becomes 0x1234.
      out->pcm.push_back(static_cast<int16_t>(bits > 16 ? v >> (bits - 16) : v << (16 - bits)));
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void FlacMeta(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
  // Only the STREAMINFO block carries channels and rate.
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  Decoded* out = static_cast<FlacSink*>(user)->out;
  out->channels = static_cast<int>(m->data.stream_info.channels);
  out->rate = static_cast<int>(m->data.stream_info.sample_rate);
}
// Stream errors are ignored; whether decoding succeeded is decided by process_until_end_of_stream.
void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

}  // namespace

Decoded LibraryDecode(const std::string& path) {
  Decoded out;
  Bytes head = testdata::ReadFile(path);
  // Ogg FLAC is recognised by "OggS" at offset 0 and "FLAC" at offset 29, after the first page's
  // header and the 0x7F mapping byte. The size check keeps both reads inside the file.
  if (head.size() > 33 && std::memcmp(head.data(), "OggS", 4) == 0 &&
      std::memcmp(head.data() + 29, "FLAC", 4) == 0) {
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    FlacSink sink{&out};
    if (FLAC__stream_decoder_init_ogg_file(d, path.c_str(), FlacWrite, FlacMeta, FlacError, &sink) ==
        FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      // If init fails, ok stays false.
      out.ok = FLAC__stream_decoder_process_until_end_of_stream(d);
    }
    FLAC__stream_decoder_delete(d);
    return out;
  }
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return out;
  // Out-of-range float samples are clipped to the 16-bit range on conversion instead of wrapping.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // ok is true as soon as the file opens, even if no frames follow.
  out.ok = true;
  out.channels = info.channels;
  out.rate = info.samplerate;
  std::vector<int16_t> piece(4096 * static_cast<size_t>(info.channels));
  for (;;) {
    // `got` counts frames, so each piece adds got × channels samples.
    const sf_count_t got = sf_readf_short(f, piece.data(), 4096);
    if (got <= 0) break;
    out.pcm.insert(out.pcm.end(), piece.begin(), piece.begin() + got * info.channels);
  }
  sf_close(f);
  return out;
}

}  // namespace testsupport
