// The player's run: start-up, play the first argument or show the about box, shutdown.
#include "app/player_main.h"

#include <cstdint>

#include "decoders/format_decoders.h"
#include "decoders/ogg_decoder.h"
#include "platform/file.h"
#include "platform/process.h"
#include "runtime/arguments.h"
#include "runtime/instance_handle.h"
#include "runtime/precise_sleep.h"
#include "runtime/private_heap.h"
#include "runtime/string_buffer.h"
#include "sound/sound_system.h"
#include "ui/about_text.h"
#include "ui/message_box.h"

StringVariable argument_path = nullptr;
int32_t previous_position = 0;
int32_t current_position = 0;

namespace {

constexpr ObjectId kPlayerSound = 0;
constexpr uint32_t kPlayOnce = 0;
constexpr uint32_t kPollMilliseconds = 96;
constexpr uint32_t kAboutStyle = 0x60;
// While the sound output is lost (its server died), the sound holds still where it stood
// and the engine tries to open an output again; the player waits this many polls (10 s)
// for one to come back before it ends as though the sound had ended.
constexpr uint32_t kLostPolls = (10000 + kPollMilliseconds - 1) / kPollMilliseconds;

// Polls sound 0 until its playback has ended: it has stopped playing (a streamed sound
// stops once all of its data has been heard; a sound that ended before the first poll
// reads the same position forever), or the position of a sound played from one whole
// buffer drops below the previous reading (it went back to the start, or the sound is
// gone). A streamed sound's ring position wraps all the time and tells nothing. While the
// output is lost the sound holds still and is not looked at; the wait ends once the
// output has been lost for kLostPolls polls in a row.
void WaitForEndOfPlayback() {
  uint32_t lost_polls = 0;
  for (;;) {
    SleepPrecise(kPollMilliseconds);
    if ((SoundOutputChanges() & 1u) != 0) {
      if (++lost_polls >= kLostPolls) return;
      continue;
    }
    lost_polls = 0;
    previous_position = current_position;
    current_position = SoundGetPosition(kPlayerSound);
    if (SoundIsPlaying(kPlayerSound) == 0) return;
    if (current_position >= 0 && current_position < previous_position) return;
  }
}

// The load flags for `path`: a sound whose decoded PCM would not fit a whole load, or
// whose length its data does not tell, is streamed; everything else loads whole as before.
uint32_t LoadFlagsFor(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  // Only a regular file is probed: opening a FIFO for reading could wait forever.
  FileHandle file = PlatformFileOpenRead(path);
  if (file == nullptr) return 0;
  const int64_t size = PlatformFileSize(file);
  PlatformFileClose(file);
  if (size < 0) return 0;
  DecoderHandle* decoder = DecoderOpen(path, nullptr, 0, 0);
  if (decoder == nullptr) return 0;
  const int64_t channels = DecoderChannels(decoder);
  const int64_t frames = DecoderLength(decoder);
  DecoderClose(decoder);
  if (channels <= 0) return 0;
  if (frames <= 0) return LOAD_STREAM;
  const uint64_t bytes = 2 * static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames);
  return bytes > MAX_DECODED_BYTES ? LOAD_STREAM : 0;
}

}  // namespace

void PlayerMain() {
  // Start-up.
  instance_handle = nullptr;
  argument_path = nullptr;
  previous_position = 0;
  current_position = 0;
  PrivateHeap = nullptr;
  instance_handle = PlatformModuleHandle();
  PrivateHeap = PlatformHeapCreate(4096, 0);
  StringBufferInit();
  ProcessServicesInit();
  WindowingInit();
  SoundSystemInit();
  OggDecoderInstall();
  FormatDecodersInstall();

  // The first argument, whatever it holds, is loaded and played as sound 0.
  const int32_t start = StringBuffer.position;
  NextArgument(start);
  StringAssign(&argument_path, start);
  SoundLoadFile(kPlayerSound, argument_path, LoadFlagsFor(argument_path));
  SoundPlay(kPlayerSound, kPlayOnce);
  if (StringEquals(argument_path, "") != 0) {
    ShowMessage(kAboutTitle, kAboutText, kAboutStyle);
  } else {
    WaitForEndOfPlayback();
  }

  // Shutdown. The window and COM are left to the end of the process, and so is the device
  // where the platform allows it.
  SoundSystemShutdown();
  StringBufferRelease();
  PlatformHeapDestroy(PrivateHeap);
  PrivateHeap = nullptr;
  PlatformExitProcess(0);
}
