// Ogg Vorbis encoding over libvorbisenc and a plain reference decode over libvorbisfile.
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>

#include "tools/testdata/testdata.h"

namespace testdata {
namespace {

// Each Ogg page is its header bytes followed directly by its body bytes, so appending pages in
// emission order builds the stream image.
void AppendPage(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

// Feeds frames from a source through fill(float** channels, first_frame, count).
template <typename Fill>
std::vector<uint8_t> Encode(size_t frames, int channels, int rate, float quality, int serial,
                            Fill fill) {
  // Every refusal returns this vector while it is still empty, which is how callers tell that the
  // encode failed.
  std::vector<uint8_t> out;
  if (channels <= 0 || rate <= 0) return out;

  vorbis_info vi;
  vorbis_info_init(&vi);
  // A nonzero return means the channel, rate and quality combination was refused; only vi has been
  // set up at this point, so only vi is cleared.
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "lumrix testdata");

  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);

  ogg_stream_state os;
  ogg_stream_init(&os, serial);

  ogg_packet header, header_comment, header_code;
  // The identification, comment and codebook header packets must enter the stream in this order
  // and before any audio packet.
  vorbis_analysis_headerout(&vd, &vc, &header, &header_comment, &header_code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &header_comment);
  ogg_stream_packetin(&os, &header_code);
  ogg_page page;
  // Audio starts on a fresh page, as the format asks.
  while (ogg_stream_flush(&os, &page) != 0) AppendPage(out, page);

  // Frames handed to the encoder per analysis buffer; for 2500 frames the passes get 1024, 1024
  // and 452, then a pass with count 0 ends the stream.
  constexpr size_t kBlock = 1024;
  size_t done = 0;
  bool eos = false;
  while (!eos) {
    size_t count = frames - done < kBlock ? frames - done : kBlock;
    // With zero frames the very first pass lands here, so the image holds only the header pages
    // and the end-of-stream page.
    if (count == 0) {
      vorbis_analysis_wrote(&vd, 0);  // end of stream
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(count));
      // fill writes count frames into buffer[c][0..count) for each channel, taken from source
      // frame done onwards.
      fill(buffer, done, count);
      vorbis_analysis_wrote(&vd, static_cast<int>(count));
      done += count;
    }
    // Each level is drained fully: a written buffer may yield several blocks, bitrate management
    // may hold packets back, and pageout returns only complete pages.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet) == 1) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page) != 0) {
          AppendPage(out, page);
          // The page flagged end-of-stream can only follow the zero-frame write, so the loop ends
          // after this pass.
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
    // After end-of-stream is signalled, pageout may still hold a partial page; the flush empties
    // it and the loop stops even if no end-of-stream page was seen.
    if (count == 0) {
      // Anything still held (a final partial page) goes out now.
      while (ogg_stream_flush(&os, &page) != 0) AppendPage(out, page);
      eos = true;
    }
  }

  // Teardown runs in the reverse order of set-up.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// A read-only view of an image for the reference decode.
struct ImageSource {
  // Not owned; the image must outlive the OggVorbis_File that reads through it.
  const std::vector<uint8_t>* image;
  size_t position;
};

// fread-style callback: copies at most size * count bytes and returns whole elements, so 100 bytes
// left with size 1 and count 4096 returns 100; size 0 returns 0.
size_t ImageRead(void* destination, size_t size, size_t count, void* source) {
  auto* s = static_cast<ImageSource*>(source);
  size_t left = s->position < s->image->size() ? s->image->size() - s->position : 0;
  size_t bytes = size * count;
  if (bytes > left) bytes = left;
  if (bytes) std::memcpy(destination, s->image->data() + s->position, bytes);
  s->position += bytes;
  return size ? bytes / size : 0;
}

// fseek-style callback: returns 0 on success and -1 for an unknown whence or a target outside
// 0..size, leaving position unchanged.
int ImageSeek(void* source, ogg_int64_t offset, int whence) {
  auto* s = static_cast<ImageSource*>(source);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(s->position);
  else if (whence == SEEK_END) base = static_cast<int64_t>(s->image->size());
  else if (whence != SEEK_SET) return -1;
  int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(s->image->size())) return -1;
  s->position = static_cast<size_t>(target);
  return 0;
}

long ImageTell(void* source) { return static_cast<long>(static_cast<ImageSource*>(source)->position); }

}  // namespace

std::vector<uint8_t> EncodeVorbis(const std::vector<int16_t>& pcm, int channels, int rate,
                                  float quality, int serial) {
  if (channels <= 0) return {};
  // A trailing partial frame is dropped: 5 samples on 2 channels give 2 frames.
  size_t frames = pcm.size() / channels;
  return Encode(frames, channels, rate, quality, serial,
                [&](float** buffer, size_t first, size_t count) {
                  for (size_t i = 0; i < count; ++i)
                    for (int c = 0; c < channels; ++c)
                      buffer[c][i] = pcm[(first + i) * channels + c] / 32768.0f;
                });
}

std::vector<uint8_t> EncodeVorbisFloat(const std::vector<float>& pcm, int channels, int rate,
                                       float quality, int serial) {
  if (channels <= 0) return {};
  size_t frames = pcm.size() / channels;
  return Encode(frames, channels, rate, quality, serial,
                [&](float** buffer, size_t first, size_t count) {
                  for (size_t i = 0; i < count; ++i)
                    for (int c = 0; c < channels; ++c)
                      buffer[c][i] = pcm[(first + i) * channels + c];
                });
}

std::vector<uint8_t> Chain(const std::vector<std::vector<uint8_t>>& links) {
  std::vector<uint8_t> out;
  // Plain concatenation; serial numbers are not checked here.
  for (const auto& link : links) out.insert(out.end(), link.begin(), link.end());
  return out;
}

VorbisDecoded DecodeVorbis(const std::vector<uint8_t>& image) {
  VorbisDecoded result;
  ImageSource source{&image, 0};
  // With no close callback, ov_clear leaves the source alone, which lives on this stack frame.
  ov_callbacks callbacks{ImageRead, ImageSeek, nullptr, ImageTell};
  OggVorbis_File vf;
  // A negative result means libvorbisfile did not accept the image; ok stays false and links stays
  // empty.
  if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) < 0) return result;
  result.ok = true;
  result.total_frames = ov_pcm_total(&vf, -1);
  // Start from the first sample of the first link, whatever the open left behind.
  if (ov_seekable(&vf)) ov_raw_seek(&vf, 0);
  int current = -1;
  char buffer[4096];
  int failures = 0;
  for (;;) {
    int bitstream = 0;
    // Arguments ask for little-endian (0), 2-byte (2), signed (1) samples; bitstream receives the
    // index of the link the bytes came from.
    long got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &bitstream);
    if (got == 0) break;
    // Negative results are skipped as recoverable; 64 in a row end the decode so a damaged image
    // cannot loop forever.
    if (got < 0) {
      if (++failures > 64) break;
      continue;
    }
    failures = 0;
    // A new link record starts when the link index changes; ov_info(-1) describes the link now
    // being read.
    if (bitstream != current || result.links.empty()) {
      current = bitstream;
      vorbis_info* vi = ov_info(&vf, -1);
      VorbisLink link;
      link.channels = vi ? vi->channels : 0;
      link.rate = vi ? static_cast<int>(vi->rate) : 0;
      result.links.push_back(std::move(link));
    }
    auto& pcm = result.links.back().pcm;
    size_t samples = static_cast<size_t>(got) / 2;
    size_t at = pcm.size();
    pcm.resize(at + samples);
    for (size_t i = 0; i < samples; ++i) {
      // Samples are rebuilt from explicit little-endian bytes, so host byte order does not matter.
      auto lo = static_cast<uint8_t>(buffer[2 * i]);
      auto hi = static_cast<uint8_t>(buffer[2 * i + 1]);
      pcm[at + i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
  }
  ov_clear(&vf);
  return result;
}

}  // namespace testdata

// libvorbisenc 1.3.7 keeps one block of its 5.1 encoder set-up (6 channels at 44.1 and
// 48 kHz) after vorbis_info_clear; the leak checker of sanitized builds is told so here,
// in the object every encode pulls in.
extern "C" const char* __lsan_default_suppressions() {
  // One LeakSanitizer suppression rule per line.
  return "leak:vorbis_encode_setup_init\n";
}
