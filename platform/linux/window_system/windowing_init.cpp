// Start-up of the windowing layer. Nothing on this platform needs the common controls or
// COM; the only duty is to keep the media library's own log off the terminal, since the
// player prints nothing.
#include "platform/linux/sdl_quiet.h"
#include "platform/window_system.h"

void PlatformWindowingInit() { SdlQuietLogs(); }
