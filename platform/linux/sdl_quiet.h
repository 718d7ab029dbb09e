#pragma once
// Keeps the media libraries off the terminal: the player prints nothing, and neither may
// what it loads. alsa-lib reports a missing sound card on stderr and SDL logs through its
// own output function; both are routed away, and SDL is told to leave signals alone.
// Idempotent and thread-safe; call before the first SDL call of any subsystem.
void SdlQuietLogs();
