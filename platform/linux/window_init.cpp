// Start-up of the windowing layer. Nothing on this platform needs the common controls or
// COM; the only duty is to keep the media library's own log off the terminal, since the
// player prints nothing.
#include <SDL.h>

#include "platform/window_system.h"

namespace {

void DiscardLogMessage(void* userdata, int category, SDL_LogPriority priority,
                       const char* message) {
  (void)userdata;
  (void)category;
  (void)priority;
  (void)message;
}

}  // namespace

void PlatformWindowingInit() { SDL_LogSetOutputFunction(DiscardLogMessage, nullptr); }
