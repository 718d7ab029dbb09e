#include "fuzz/fuzz_common.h"

#include <cstring>

#include "decoders/format_decoders.h"
#include "decoders/ogg_decoder.h"
#include "platform/heap.h"
#include "platform/linux/audio/stepping_audio.h"
#include "runtime/private_heap.h"
#include "sound/sound_system.h"

namespace fuzzing {

namespace {

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, initial value 0, no
// reflection, over the whole page with its checksum field zeroed.
struct CrcTable {
  uint32_t entries[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      entries[i] = r;
    }
  }
};

uint32_t PageCrc(const uint8_t* page, size_t bytes) {
  static const CrcTable table;
  uint32_t crc = 0;
  for (size_t i = 0; i < bytes; ++i) {
    // Bytes 22..25 hold the checksum itself and count as zero.
    const uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
    crc = (crc << 8) ^ table.entries[((crc >> 24) & 0xFF) ^ byte];
  }
  return crc;
}

}  // namespace

void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(4096, 0);
  LinuxAudioUseStepping(44100);
  SoundSystemInit();
  OggDecoderInstall();
  FormatDecodersInstall();
}

void Render(uint32_t frames) {
  static std::vector<float> out;
  out.resize(2 * static_cast<size_t>(frames));
  LinuxAudioStep(out.data(), frames);
}

void RepairOggChecksums(std::vector<uint8_t>& image) {
  constexpr size_t kHeader = 27;
  size_t offset = 0;
  while (image.size() - offset >= kHeader) {
    uint8_t* page = image.data() + offset;
    if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) {
      ++offset;
      continue;
    }
    const size_t segments = page[26];
    if (image.size() - offset - kHeader < segments) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += page[kHeader + i];
    const size_t page_bytes = kHeader + segments + body;
    if (image.size() - offset < page_bytes) break;
    const uint32_t crc = PageCrc(page, page_bytes);
    page[22] = static_cast<uint8_t>(crc);
    page[23] = static_cast<uint8_t>(crc >> 8);
    page[24] = static_cast<uint8_t>(crc >> 16);
    page[25] = static_cast<uint8_t>(crc >> 24);
    offset += page_bytes;
  }
}

}  // namespace fuzzing

// libvorbisfile 1.3.7 loses its list of serial numbers (a few bytes) when a later link of
// a chained stream has broken headers; that is the library's, not ours. The suppression
// names the library, so leaks of blocks libvorbisfile itself allocates are not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }
