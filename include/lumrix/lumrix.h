/* The Lumrix sound engine's C API.
 *
 * A small engine for programs in any language that can call C: sounds named by numbers
 * you choose, loaded from a file or from memory (Ogg Vorbis and RIFF/WAVE, and whatever
 * further decoders the engine has registered), played once or in a loop, as the sound
 * itself or as extra simultaneous instances, with volume in percent and the position in
 * milliseconds. Long files can be streamed instead of decoded whole.
 *
 * Threads: call every function from one thread at a time (the engine's own threads mix
 * and stream in the background).
 * Lifetime: lumrix_init once, then any calls, then lumrix_shutdown. The engine starts
 * once per process: after lumrix_shutdown every function fails (returns its failure
 * value) and lumrix_init returns 0.
 * Ids: numbers from 0 to LUMRIX_MAX_ID; any other id makes a call fail, and so do flags
 * the call does not know. In lumrix_stop,
 * lumrix_set_volume and lumrix_free, LUMRIX_ALL_SOUNDS (-1) means every sound.
 * Failures are reported only by results; nothing is printed, and no argument, however
 * wrong, crashes the engine.
 */
#ifndef LUMRIX_LUMRIX_H
#define LUMRIX_LUMRIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(LUMRIX_SHARED_BUILD)
#define LUMRIX_API __declspec(dllexport)
#elif defined(__GNUC__)
#define LUMRIX_API __attribute__((visibility("default")))
#else
#define LUMRIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LUMRIX_MAX_ID 65535
#define LUMRIX_ALL_SOUNDS (-1)

/* Load flags. */
#define LUMRIX_LOAD_STREAM 1u /* decode while playing, through a 64 KiB ring (any length) */

/* Play flags. */
#define LUMRIX_PLAY_LOOP 1u     /* play in a loop until stopped */
#define LUMRIX_PLAY_INSTANCE 2u /* play an extra simultaneous instance (not for streams) */

/* Starts the engine and opens the default sound output. Returns 1 when a sound device is
 * ready, 0 otherwise (no device: loads and plays then fail). Calling it again while the
 * engine runs returns the same answer. */
LUMRIX_API int lumrix_init(void);

/* Frees every sound and closes the output, letting what was already mixed play out. */
LUMRIX_API void lumrix_shutdown(void);

/* Loads the file at `path` (a NUL-terminated path in the system's own encoding) as sound
 * `id`, replacing any sound of that id. Whole into memory unless `flags` holds
 * LUMRIX_LOAD_STREAM (WAVE files always load whole). Returns 1 when loaded, 0 otherwise
 * (null path, missing or unreadable file, unknown or damaged format, no device). A load
 * that fails leaves the sound of that id as it was, playing or not. */
LUMRIX_API int lumrix_load_file(int32_t id, const char *path, uint32_t flags);

/* Loads `bytes` bytes at `data` (a whole file's image) as sound `id`, replacing any sound
 * of that id. The engine keeps its own copy where it needs one: `data` may be freed as
 * soon as the call returns. Returns 1 when loaded, 0 otherwise (null data, no bytes or
 * more than 4 GiB - 1, unknown or damaged format, no device). A load that fails leaves
 * the sound of that id as it was, playing or not. */
LUMRIX_API int lumrix_load_memory(int32_t id, const void *data, size_t bytes, uint32_t flags);

/* Plays sound `id` from its start: once, or in a loop with LUMRIX_PLAY_LOOP. With
 * LUMRIX_PLAY_INSTANCE an extra instance starts and the others play on. Returns 1 when it
 * plays, 0 otherwise (no such sound; LUMRIX_PLAY_INSTANCE on a streamed sound, which is
 * then left playing as it was). */
LUMRIX_API int lumrix_play(int32_t id, uint32_t flags);

/* Stops sound `id` and its instances. */
LUMRIX_API void lumrix_stop(int32_t id);

/* Sets the volume of sound `id` and its instances, in percent of full volume (0 to 100;
 * values outside are clamped). */
LUMRIX_API void lumrix_set_volume(int32_t id, int32_t percent);

/* The position of sound `id` in milliseconds from its start (in a loop, from the loop's
 * last start), as heard now, to within one block of the mix; streamed sounds alike. -1
 * only when there is no such sound. */
LUMRIX_API int32_t lumrix_position_ms(int32_t id);

/* 1 while sound `id` is playing, 0 when it is stopped, has ended or does not exist. A
 * sound has ended once its last sample has been heard (to within one block of the mix),
 * streamed sounds alike. */
LUMRIX_API int lumrix_is_playing(int32_t id);

/* Frees sound `id` (stopping it first). */
LUMRIX_API void lumrix_free(int32_t id);

#ifdef __cplusplus
}
#endif

#endif /* LUMRIX_LUMRIX_H */
