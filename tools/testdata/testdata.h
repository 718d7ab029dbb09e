#pragma once
// Test-data makers: signals, Ogg Vorbis encodes (libvorbisenc), RIFF/WAVE images and files.
//
// Everything is deterministic: the same arguments always give the same bytes.
// PCM is interleaved: sample i of channel c is pcm[i * channels + c].
//
//   auto pcm  = testdata::Sine(2, 44100, 44100, 440.0);          // 1 s stereo tone
//   auto ogg  = testdata::EncodeVorbis(pcm, 2, 44100);           // whole Ogg image
//   auto wav  = testdata::MakeWave({.channels = 2}, testdata::PcmBytes(pcm));
//   testdata::WriteFile(path, ogg);
//   auto ref  = testdata::DecodeVorbis(ogg);                     // what libvorbisfile gives
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testdata {

// ---- Signals ---------------------------------------------------------------------------

// A sine of freq_hz at amplitude (0..1 of full scale). Channel c is phase-shifted by
// c * 0.7 rad and scaled by 1 - 0.08 c, so channels are told apart after decoding.
std::vector<int16_t> Sine(int channels, int rate, size_t frames, double freq_hz,
                          double amplitude = 0.5);

// Music-like material: a few chords of decaying tones over soft filtered noise, changing
// every half second. The same seed gives the same samples. Peak stays below ~0.7 full scale.
std::vector<int16_t> MusicLike(int channels, int rate, size_t frames, uint32_t seed = 1);

// Float variants (-1..1) of the same signals, for EncodeVorbisFloat.
std::vector<float> SineFloat(int channels, int rate, size_t frames, double freq_hz,
                             double amplitude = 0.5);

// Little-endian bytes of 16-bit samples (the engine's PCM layout).
std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& pcm);

// ---- Ogg Vorbis -------------------------------------------------------------------------

// Encodes interleaved PCM (pcm.size() must be a multiple of channels) into a complete Ogg
// Vorbis stream with the given logical-stream serial number. channels 1..8 (more works
// when libvorbisenc takes it), rate as libvorbisenc accepts (8000..192000 in practice),
// quality -0.1..1.0. Returns an empty vector when libvorbisenc refuses the setup.
// Zero frames give a valid stream with headers and no audio.
std::vector<uint8_t> EncodeVorbis(const std::vector<int16_t>& pcm, int channels, int rate,
                                  float quality = 0.4f, int serial = 1);
std::vector<uint8_t> EncodeVorbisFloat(const std::vector<float>& pcm, int channels, int rate,
                                       float quality = 0.4f, int serial = 1);

// A chained file: the links concatenated in order. Each link must have been encoded with a
// serial number distinct from its neighbours (the caller chooses them).
std::vector<uint8_t> Chain(const std::vector<std::vector<uint8_t>>& links);

// A reference decode straight through libvorbisfile (ov_open_callbacks over the image,
// ov_read 16-bit LE signed), for comparing against the engine.
struct VorbisLink {
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> pcm;  // interleaved
};
struct VorbisDecoded {
  bool ok = false;             // ov_open_callbacks accepted the image
  int64_t total_frames = 0;    // ov_pcm_total(-1)
  std::vector<VorbisLink> links;  // one per link, in file order, from the first sample
};
VorbisDecoded DecodeVorbis(const std::vector<uint8_t>& image);

// ---- RIFF/WAVE --------------------------------------------------------------------------

struct WaveChunk {
  std::string id;             // four characters (shorter ids are space-padded)
  std::vector<uint8_t> body;
  bool pad = true;            // write the pad byte after an odd-sized body
};

struct WaveLayout {
  uint16_t format_tag = 1;    // 1 PCM, 3 IEEE float, ...; with extensible, the sub-format
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  // fmt chunk layout: 16 bytes (plain), 18 (with cbSize = fmt_extra.size() and fmt_extra
  // after it) when with_cb_size, or 40 bytes of WAVE_FORMAT_EXTENSIBLE when extensible.
  bool with_cb_size = false;
  std::vector<uint8_t> fmt_extra;
  bool extensible = false;
  uint32_t channel_mask = 0;  // extensible only; 0 means a default mask for channels
  bool pad_fmt = true;        // pad byte after an odd-sized fmt chunk
  std::vector<WaveChunk> before_fmt;   // chunks between "WAVE" and "fmt "
  std::vector<WaveChunk> before_data;  // chunks between "fmt " and "data"
  std::vector<WaveChunk> after_data;   // chunks after "data"
  bool pad_data = true;       // pad byte after an odd-sized data chunk
  int64_t data_size = -1;     // declared data size; -1 = the real size
  int64_t riff_size = -1;     // declared RIFF size; -1 = the real size
  std::string form = "WAVE";
};

// A whole RIFF/WAVE image with the given sample bytes. block align and bytes per second are
// derived from channels, rate and bits.
std::vector<uint8_t> MakeWave(const WaveLayout& layout, const std::vector<uint8_t>& data);
// The usual 16-bit PCM WAVE of interleaved samples.
std::vector<uint8_t> MakeWave16(const std::vector<int16_t>& pcm, int channels, int rate);

// ---- Files ------------------------------------------------------------------------------

// Writes the bytes to path (replacing it). False on any failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Reads a whole file; empty on failure.
std::vector<uint8_t> ReadFile(const std::string& path);
// A fresh, unique path under the system temporary directory ending in suffix; the file is
// not created. Unique within the process and across processes (pid + counter).
std::string TempPath(const std::string& suffix);

}  // namespace testdata
