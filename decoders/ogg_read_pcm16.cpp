#include "decoders/ogg_read_pcm16.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>

namespace {

// On this architecture ov_read turns the library's float samples into 16-bit ones with the
// SSE2 conversion: the sample times 32768 (a float product), rounded to nearest with ties
// to even, then clipped to the 16-bit range (a product beyond the 32-bit range converts to
// INT32_MIN and so clips to -32768). The same steps four samples at a time, with the
// saturating pack doing the clipping, give the same bytes in a fraction of the time.
int16_t ToPcm16(float sample) {
  const int value = _mm_cvtss_si32(_mm_set_ss(sample * 32768.f));
  return static_cast<int16_t>(value > 32767 ? 32767 : value < -32768 ? -32768 : value);
}

void Interleave(float* const* pcm, int channels, long frames, char* out) {
  const __m128 scale = _mm_set1_ps(32768.f);
  long i = 0;
  if (channels == 2) {
    for (; i + 4 <= frames; i += 4) {
      const __m128i left = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(pcm[0] + i), scale));
      const __m128i right = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(pcm[1] + i), scale));
      const __m128i pairs =
          _mm_unpacklo_epi16(_mm_packs_epi32(left, left), _mm_packs_epi32(right, right));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), pairs);
    }
  } else if (channels == 1) {
    for (; i + 4 <= frames; i += 4) {
      const __m128i mono = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(pcm[0] + i), scale));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(mono, mono));
    }
  }
  for (; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const int16_t value = ToPcm16(pcm[c][i]);
      std::memcpy(out + 2 * (i * channels + c), &value, 2);
    }
  }
}

}  // namespace

long OggReadPcm16(OggVorbis_File* vf, char* out, int piece_bytes, int channels, int* bitstream) {
  float** pcm = nullptr;
  const long frames = ov_read_float(vf, &pcm, piece_bytes / (2 * channels), bitstream);
  if (frames <= 0) return frames;
  const vorbis_info* info = ov_info(vf, -1);
  // A link of another layout: the caller sees it and gives up before using the bytes.
  if (info == nullptr || info->channels != channels) return frames * 2 * channels;
  Interleave(pcm, channels, frames, out);
  return frames * 2 * channels;
}
#else
long OggReadPcm16(OggVorbis_File* vf, char* out, int piece_bytes, int channels, int* bitstream) {
  (void)channels;
  return ov_read(vf, out, piece_bytes, 0, 2, 1, bitstream);
}
#endif

