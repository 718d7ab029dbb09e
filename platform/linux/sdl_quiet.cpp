/*
 * Installs, at most once per process, handlers that drop alsa-lib error reports and SDL log lines.
 * It also sets the hint that keeps SDL from installing its own signal handlers.
 */
#include "platform/linux/sdl_quiet.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <mutex>

namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietSdl(void*, int, SDL_LogPriority, const char*) {}

}  // namespace

void SdlQuietLogs() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until all three settings are in place.
  std::call_once(once, [] {
    snd_lib_error_set_handler(&QuietAlsa);
    SDL_LogSetOutputFunction(&QuietSdl, nullptr);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  });
}
