// RIFF/WAVE images and small file helpers.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tools/testdata/testdata.h"

namespace testdata {
namespace {

// Little-endian, low byte first; only the low 16 bits of v are written.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void PutId(std::vector<uint8_t>& out, const std::string& id) {
  // Ids longer than four characters are cut to four; shorter ones are space-padded.
  for (size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}

// declared lets the size field differ from the body for malformed test images; the body is always
// written whole, and the pad byte follows the real size and is not counted in the field.
void PutChunk(std::vector<uint8_t>& out, const std::string& id, const std::vector<uint8_t>& body,
              bool pad, int64_t declared = -1) {
  PutId(out, id);
  Put32(out, static_cast<uint32_t>(declared >= 0 ? declared : static_cast<int64_t>(body.size())));
  out.insert(out.end(), body.begin(), body.end());
  if (pad && (body.size() & 1)) out.push_back(0);
}

uint32_t DefaultMask(uint16_t channels) {
  switch (channels) {
    case 1: return 0x4;      // front centre
    case 2: return 0x3;      // front left, right
    case 4: return 0x33;     // quad
    case 6: return 0x3F;     // 5.1
    case 8: return 0x63F;    // 7.1
    // Other counts set the lowest channels bits, so 3 channels give 0x7; 32 or more set every bit.
    default: return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
  }
}

}  // namespace

std::vector<uint8_t> MakeWave(const WaveLayout& layout, const std::vector<uint8_t>& data) {
  // Bytes per sample round up: 24-bit stereo gives 2 * 3 = 6, and 12-bit samples take 2 bytes
  // each.
  const uint32_t block_align = layout.channels * ((layout.bits + 7u) / 8u);
  std::vector<uint8_t> fmt;
  // With extensible the tag is always 0xFFFE and format_tag moves into the sub-format GUID.
  Put16(fmt, layout.extensible ? 0xFFFE : layout.format_tag);
  Put16(fmt, layout.channels);
  Put32(fmt, layout.rate);
  // Bytes per second: 44100 * 4 = 176400 for 16-bit stereo.
  Put32(fmt, layout.rate * block_align);
  Put16(fmt, block_align);
  Put16(fmt, layout.bits);
  if (layout.extensible) {
    // cbSize 22 counts the valid-bits, mask and 16-byte GUID that follow, making the chunk 40
    // bytes.
    Put16(fmt, 22);
    Put16(fmt, layout.bits);  // valid bits per sample
    Put32(fmt, layout.channel_mask ? layout.channel_mask : DefaultMask(layout.channels));
    // Sub-format GUID: the format tag in the first two bytes of the standard base GUID.
    static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Put16(fmt, layout.format_tag);
    fmt.insert(fmt.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
  } else if (layout.with_cb_size) {
    // with_cb_size has no effect when extensible is set.
    Put16(fmt, static_cast<uint32_t>(layout.fmt_extra.size()));
    fmt.insert(fmt.end(), layout.fmt_extra.begin(), layout.fmt_extra.end());
  }

  // The body is built first so its real length is known for the RIFF size field.
  std::vector<uint8_t> body;  // everything after "RIFF" size
  PutId(body, layout.form);
  for (const auto& chunk : layout.before_fmt) PutChunk(body, chunk.id, chunk.body, chunk.pad);
  PutChunk(body, "fmt ", fmt, layout.pad_fmt);
  for (const auto& chunk : layout.before_data) PutChunk(body, chunk.id, chunk.body, chunk.pad);
  PutChunk(body, "data", data, layout.pad_data, layout.data_size);
  for (const auto& chunk : layout.after_data) PutChunk(body, chunk.id, chunk.body, chunk.pad);

  std::vector<uint8_t> out;
  PutId(out, "RIFF");
  // The RIFF size covers everything after the size field, pad bytes included.
  Put32(out, static_cast<uint32_t>(layout.riff_size >= 0 ? layout.riff_size
                                                       : static_cast<int64_t>(body.size())));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> MakeWave16(const std::vector<int16_t>& pcm, int channels, int rate) {
  WaveLayout layout;
  layout.channels = static_cast<uint16_t>(channels);
  layout.rate = static_cast<uint32_t>(rate);
  layout.bits = 16;
  return MakeWave(layout, PcmBytes(pcm));
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector yields an empty file without calling fwrite.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked too, because buffered data may only fail to write at close.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + got);
  std::fclose(f);
  return out;
}

std::string TempPath(const std::string& suffix) {
  // Atomic so threads in one process draw distinct numbers; the process id separates processes.
  static std::atomic<unsigned> counter{0};
  const char* dir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string base = (dir && *dir) ? dir : "/tmp";
  unsigned n = counter.fetch_add(1, std::memory_order_acq_rel);
  return base + "/lumrix-" + std::to_string(static_cast<long>(getpid())) + "-" +
         std::to_string(n) + suffix;
}

}  // namespace testdata
