// The player's run: start-up, play the first argument or show the about box, shutdown.
#include "app/player_main.h"

#include <cstdint>

#include "decoders/ogg_decoder.h"
#include "platform/process.h"
#include "runtime/arguments.h"
#include "runtime/instance_handle.h"
#include "runtime/precise_sleep.h"
#include "runtime/private_heap.h"
#include "runtime/string_buffer.h"
#include "sound/sound_system.h"
#include "ui/message_box.h"

StringVariable argument_path = nullptr;
int32_t previous_position = 0;
int32_t current_position = 0;

namespace {

constexpr ObjectId kPlayerSound = 0;
constexpr uint32_t kPlayOnce = 0;
constexpr uint32_t kPollMilliseconds = 96;
constexpr uint32_t kAboutStyle = 0x60;
constexpr const char kAboutTitle[] = "Lumrix_180K Player";
constexpr const char kAboutText[] =
    "Lumrix_180K Player\n"
    "\n"
    "Plays Ogg Vorbis and WAVE files.\n"
    "\n"
    "Usage: lumrix-player FILE\n"
    "\n"
    "Made by the Lumrix team.";

// Polls sound 0 until its playback has ended: its position drops below the previous
// reading (it went back to the start, or the sound does not exist), or it has stopped
// playing (a sound that ended before the first poll reads the same position forever).
void WaitForEndOfPlayback() {
  for (;;) {
    SleepPrecise(kPollMilliseconds);
    previous_position = current_position;
    current_position = SoundGetPosition(kPlayerSound);
    if (current_position < previous_position) return;
    if (SoundIsPlaying(kPlayerSound) == 0) return;
  }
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

  // The first argument, whatever it holds, is loaded and played as sound 0.
  const int32_t start = StringBuffer.position;
  NextArgument(start);
  StringAssign(&argument_path, start);
  SoundLoadFile(kPlayerSound, argument_path);
  SoundPlay(kPlayerSound, kPlayOnce);
  if (StringEquals(argument_path, "") != 0) {
    ShowMessage(kAboutTitle, kAboutText, kAboutStyle);
  } else {
    WaitForEndOfPlayback();
  }

  // Shutdown. The window, the device and COM are left to the end of the process.
  SoundSystemShutdown();
  StringBufferRelease();
  PlatformHeapDestroy(PrivateHeap);
  PrivateHeap = nullptr;
  PlatformExitProcess(0);
}
