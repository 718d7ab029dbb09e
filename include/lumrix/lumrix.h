/* The Lumrix sound engine's C API.
 *
 * A small engine for programs in any language that can call C: sounds named by numbers
 * you choose, loaded from a file or from memory (Ogg Vorbis and RIFF/WAVE, and whatever
 * further decoders the engine has registered), played once or in a loop, as the sound
 * itself or as extra simultaneous instances, with volume in percent and the position in
 * milliseconds. Long files can be streamed instead of decoded whole.
 *
 * Lifetime: lumrix_init (or lumrix_init_output), then any calls, then lumrix_shutdown;
 * lumrix_init after lumrix_shutdown starts the engine again (with no sounds). Before
 * lumrix_init and after lumrix_shutdown every other call fails with
 * LUMRIX_ERROR_NOT_STARTED, but for lumrix_version, the errors' calls and the outputs'
 * (lumrix_output_count, lumrix_output_name, lumrix_output_is_default), which work at any
 * time.
 * Threads: every function may be called from any thread. The calls take turns: a call
 * waits while another thread's call is in progress. Most calls take microseconds; these
 * may hold the others up longer:
 *   lumrix_init, lumrix_init_output  opening the sound device (typically tens of
 *                    milliseconds; at most about 2 s for a sound server that hangs);
 *   lumrix_output_count  asking the system for its outputs (starting its audio for the
 *                    while when the engine is not running: up to a few hundred
 *                    milliseconds, at most about 4 s for a sound server that hangs);
 *   lumrix_shutdown  letting what was already mixed play out (the output's latency);
 *   lumrix_load_*    reading and decoding: a whole load decodes its first quarter of a
 *                    second before it returns (the rest is decoded behind playback), a
 *                    streamed load only opens the decoder;
 *   lumrix_play, lumrix_play_after, lumrix_free of a streamed sound  waiting for its
 *                    feeder to let go of the decoder (at most about 10 ms and the decode
 *                    of one ring half).
 * The engine never calls into the caller's code from its own threads.
 * Ids: numbers from 0 to LUMRIX_MAX_ID; any other id makes a call fail, and so do flags
 * the call does not know. In lumrix_stop, lumrix_set_volume and lumrix_free,
 * LUMRIX_ALL_SOUNDS (-1) means every sound.
 * Errors: every call records its outcome for the calling thread: 0 (LUMRIX_OK) when it
 * succeeded, a LUMRIX_ERROR_* code when it failed. lumrix_last_error returns it and
 * lumrix_error_string describes it. Nothing is printed, and no argument, however wrong,
 * crashes the engine.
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

/* The engine's version: the API grows within a major version and never loses a call. */
#define LUMRIX_VERSION_MAJOR 1
#define LUMRIX_VERSION_MINOR 0
#define LUMRIX_VERSION_PATCH 0
#define LUMRIX_VERSION \
  (LUMRIX_VERSION_MAJOR * 10000 + LUMRIX_VERSION_MINOR * 100 + LUMRIX_VERSION_PATCH)

/* Error codes (lumrix_last_error). */
#define LUMRIX_OK 0
#define LUMRIX_ERROR_BAD_ARGUMENT 1   /* a bad id, flag, pointer or size */
#define LUMRIX_ERROR_NOT_STARTED 2    /* before lumrix_init or after lumrix_shutdown */
#define LUMRIX_ERROR_NO_DEVICE 3      /* no sound device could be opened */
#define LUMRIX_ERROR_NO_SUCH_SOUND 4  /* nothing is loaded as that id */
#define LUMRIX_ERROR_FILE_NOT_FOUND 5
#define LUMRIX_ERROR_CANNOT_READ 6    /* a directory, no permission, a read error */
#define LUMRIX_ERROR_UNKNOWN_FORMAT 7 /* no decoder knows the data */
#define LUMRIX_ERROR_DAMAGED_DATA 8   /* a known format that cannot be decoded */
#define LUMRIX_ERROR_OUT_OF_MEMORY 9
#define LUMRIX_ERROR_NOT_SUPPORTED 10 /* the call cannot be done for this sound (or here) */
#define LUMRIX_ERROR_NOT_PLAYING 11   /* the call needs a playing or paused sound */

#define LUMRIX_MAX_ID 65535
#define LUMRIX_ALL_SOUNDS (-1)

/* Load flags. */
#define LUMRIX_LOAD_STREAM 1u /* decode while playing, through a 64 KiB ring (any length) */

/* Event types (lumrix_next_event). */
#define LUMRIX_EVENT_ENDED 1       /* a play of sound `id` (the sound or an instance) ended */
#define LUMRIX_EVENT_OUTPUT_LOST 2 /* the sound output went away; `id` is -1 */
#define LUMRIX_EVENT_OUTPUT_BACK 3 /* a sound output is there again; `id` is -1 */
/* When the sound output goes away (the sound server is killed or restarted, the device is
 * unplugged), every playing sound holds the frame it stands at: positions do not run on
 * and streamed sounds do not decode ahead while nothing is heard. The engine meanwhile
 * tries to open an output again, first after 50 ms and then at growing intervals of up to
 * 400 ms, for as long as it runs; once one accepts, every sound goes on from the frame
 * where it stopped. The loss gives one LUMRIX_EVENT_OUTPUT_LOST and the return one
 * LUMRIX_EVENT_OUTPUT_BACK, both with `id` -1, in the order they happened (a loss and a
 * return between two calls of lumrix_next_event give both). */

typedef struct lumrix_event {
  int type;   /* LUMRIX_EVENT_* */
  int32_t id; /* the sound it concerns, or -1 */
} lumrix_event;

/* Fade flags. */
#define LUMRIX_FADE_STOP 1u /* stop the sound when the fade reaches its level */

/* How a sound played at another rate than the output's is converted (lumrix_set_conversion). */
#define LUMRIX_CONVERSION_HIGH 0 /* the default: images and aliases far below hearing */
#define LUMRIX_CONVERSION_FAST 1 /* for many voices: images and aliases at least 60 dB down,
                                    the top third of the band rolled off */

/* The playback rates a sound may be given (lumrix_set_rate), in frames per second. */
#define LUMRIX_MIN_RATE_HZ 100
#define LUMRIX_MAX_RATE_HZ 200000

/* Play flags. */
#define LUMRIX_PLAY_LOOP 1u     /* play in a loop until stopped */
#define LUMRIX_PLAY_INSTANCE 2u /* play an extra simultaneous instance (not for streams) */

/* LUMRIX_VERSION of the library in use (which may be newer than the header's). */
LUMRIX_API int lumrix_version(void);

/* The calling thread's error code: that of its last call into the engine, 0 when that
 * call succeeded. */
LUMRIX_API int lumrix_last_error(void);

/* A short English description of `code` (a static string, never null; unknown codes
 * have one too). */
LUMRIX_API const char *lumrix_error_string(int code);

/* Starts the engine and opens the default sound output. Returns 1 when a sound device is
 * ready, 0 otherwise (LUMRIX_ERROR_NO_DEVICE: the engine runs, but loads fail). Calling it
 * again while the engine runs returns the same answer. */
LUMRIX_API int lumrix_init(void);

/* Starts the engine as lumrix_init does, on the output named `name`: a NUL-terminated
 * name as lumrix_output_name gives it. A null `name` is lumrix_init itself: the system's
 * default output, followed as the default changes, and the engine runs even when no
 * device opens. A named output is kept to (when it goes away, the engine waits for that
 * one to come back: LUMRIX_EVENT_OUTPUT_LOST, LUMRIX_EVENT_OUTPUT_BACK). Returns 1 when
 * the output is ready, 0 otherwise:
 *   LUMRIX_ERROR_NO_DEVICE   no output of that name, or it would not open: the engine is
 *                            left not started (lumrix_init may start it on the default);
 *   LUMRIX_ERROR_NOT_SUPPORTED  outputs cannot be chosen here (Windows: any name but
 *                            null), or the engine runs already on another output
 *                            (lumrix_shutdown first); the engine is left as it was.
 * While the engine runs, the same name (or null) gives the same answer as lumrix_init.
 * Blocks as lumrix_init (see Threads above). */
LUMRIX_API int lumrix_init_output(const char *name);

/* Lists the system's sound outputs and returns how many there are (0 when none), or -1:
 * LUMRIX_ERROR_NO_DEVICE when the system's audio cannot be started,
 * LUMRIX_ERROR_NOT_SUPPORTED where outputs cannot be listed or chosen (Windows). Works
 * before lumrix_init and after lumrix_shutdown too, starting and ending the system's
 * audio quietly for the while. The list is kept for the calling thread: the indexes of
 * lumrix_output_name and lumrix_output_is_default are of the list its own last
 * lumrix_output_count made (other threads' listings do not change it), so a list taken
 * before an output came or went may name one that is gone. Blocks (see Threads above).
 * On Linux the outputs are SDL's; under its disk driver (SDL_AUDIODRIVER=disk) there is
 * exactly one, "System audio output device". */
LUMRIX_API int lumrix_output_count(void);

/* Copies the name of output `index` of the calling thread's list (0 .. the last
 * lumrix_output_count - 1) into `buffer` of `size` bytes, NUL-terminated, and returns its
 * length in bytes without the NUL. With a null `buffer` and `size` 0 it only returns the
 * length. Returns -1 (LUMRIX_ERROR_BAD_ARGUMENT) for an index outside the list (every
 * index before the thread's first listing), a null `buffer` with a size, or a buffer too
 * small for the whole name (then only an empty string is written, when `size` allows).
 * Reads the calling thread's list only: never waits for another thread's call. */
LUMRIX_API int lumrix_output_name(int index, char *buffer, size_t size);

/* 1 when output `index` of the calling thread's list is the system's default output, 0
 * otherwise. When the system does not say which output is its default (SDL's ALSA and
 * disk drivers), the only output of a list of one is; in a longer list none is. 0 with
 * LUMRIX_ERROR_BAD_ARGUMENT for an index outside the list. Never waits for another
 * thread's call. */
LUMRIX_API int lumrix_output_is_default(int index);

/* Frees every sound and closes the output, letting what was already mixed play out. The
 * engine may be started again with lumrix_init. */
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

/* Arms sound `id` to start at the output frame right after the last one of the present
 * play of sound `after_id`: the two follow each other in the mix with no frame of silence
 * and no frame of overlap, whatever their rates (each is converted to the output's as in
 * lumrix_play), whole or streamed. `id` is stopped first and starts from its start, once,
 * or in a loop with LUMRIX_PLAY_LOOP; a streamed sound is rewound and its first ring half
 * decoded before the call returns. Until it starts, the armed sound is not playing
 * (lumrix_is_playing gives 0) and gives no event; from its start it is an ordinary play,
 * with its LUMRIX_EVENT_ENDED at its end.
 * The play of `after_id` ends where a play ends by itself: at its last frame, or at the
 * end of a fade with LUMRIX_FADE_STOP (a loop ends only so). Pausing `after_id` holds the
 * arming, seeking it keeps it. If that play is cut short instead (lumrix_stop,
 * lumrix_play, lumrix_free or a new load of `after_id`, or a LUMRIX_FADE_STOP fade too
 * short for one output frame), the armed sound stays stopped.
 * lumrix_play, lumrix_stop, lumrix_free or another lumrix_play_after of `id` ends its
 * arming. Chains (a third sound armed behind the second once it plays) start within one
 * block of the mix alike.
 * Returns 1 when armed, 0 otherwise: LUMRIX_ERROR_NO_SUCH_SOUND for either sound missing;
 * LUMRIX_ERROR_NOT_PLAYING when `after_id` is neither playing nor paused (it has ended
 * already, or is itself only armed: start `id` with lumrix_play instead);
 * LUMRIX_ERROR_BAD_ARGUMENT for `id` equal to `after_id` or an unknown flag;
 * LUMRIX_ERROR_NOT_SUPPORTED for LUMRIX_PLAY_INSTANCE, and where the output cannot start a
 * sound at another's end. */
LUMRIX_API int lumrix_play_after(int32_t id, int32_t after_id, uint32_t flags);

/* Stops sound `id` and its instances. Stopping a sound that is not loaded does nothing
 * and is no error. */
LUMRIX_API void lumrix_stop(int32_t id);

/* Sets the volume of sound `id` and its instances, in percent of full volume (0 to 100;
 * values outside are clamped). An id that holds no sound is no error. */
LUMRIX_API void lumrix_set_volume(int32_t id, int32_t percent);

/* The position of sound `id` in milliseconds from its start (in a loop, from the loop's
 * last start), as heard now, to within one block of the mix; streamed sounds alike. -1
 * only when there is no such sound. */
LUMRIX_API int32_t lumrix_position_ms(int32_t id);

/* 1 while sound `id` is playing, 0 when it is stopped, has ended or does not exist. A
 * sound has ended once its last sample has been heard (to within one block of the mix),
 * streamed sounds alike. */
LUMRIX_API int lumrix_is_playing(int32_t id);

/* Frees sound `id` (stopping it first). Freeing an id that holds no sound does nothing
 * and is no error. */
LUMRIX_API void lumrix_free(int32_t id);

/* Pauses sound `id` and its playing instances where they stand; lumrix_resume plays them
 * on from there. A paused sound counts as playing for lumrix_is_playing; lumrix_play and
 * lumrix_stop end the pause. Pausing a sound that is not playing, or resuming one that is
 * not paused, does nothing. Returns 1, or 0 when there is no such sound. */
LUMRIX_API int lumrix_pause(int32_t id);
LUMRIX_API int lumrix_resume(int32_t id);

/* Moves playing or paused sound `id` (not its instances) to frame `frame` of the sound,
 * or to `ms` milliseconds from its start. The next frames heard are exactly the sound's
 * frames from there. A streamed sound is decoded again from its start up to that frame,
 * which takes as long as decoding that much (the call blocks meanwhile). Returns 1, or
 * 0: LUMRIX_ERROR_BAD_ARGUMENT for a place before the start or at or past the end,
 * LUMRIX_ERROR_NOT_PLAYING for a stopped sound. */
LUMRIX_API int lumrix_seek_frames(int32_t id, int64_t frame);
LUMRIX_API int lumrix_seek_ms(int32_t id, int32_t ms);

/* The length of sound `id` in frames (at the rate it was made at) or milliseconds; -1
 * when it is not known (a stream whose decoder cannot tell) or there is no such sound. */
LUMRIX_API int64_t lumrix_length_frames(int32_t id);
LUMRIX_API int32_t lumrix_length_ms(int32_t id);

/* Pans sound `id` and its instances: -100 is left only, 0 both sides at full level, +100
 * right only (values outside are clamped); the far side is turned down as the volume
 * scale would turn down a sound. Returns 1, or 0. */
LUMRIX_API int lumrix_set_pan(int32_t id, int32_t pan);

/* Plays sound `id` and its instances at `ratio` times the rate it was made at (2 is twice
 * as fast and an octave higher); the result must lie within LUMRIX_MIN_RATE_HZ ..
 * LUMRIX_MAX_RATE_HZ, or the call fails with LUMRIX_ERROR_BAD_ARGUMENT. The change
 * crossfades over 5 ms. Positions and lengths stay in the sound's own frames. */
LUMRIX_API int lumrix_set_rate(int32_t id, double ratio);

/* Chooses how sound `id` and its instances are converted to the output's rate:
 * LUMRIX_CONVERSION_HIGH (the default) or LUMRIX_CONVERSION_FAST, which costs a fraction of
 * it and suits sounds played as many voices at once. Instances played later take it too; a
 * new load of `id` starts again from the default. A playing sound crossfades to it over
 * 5 ms. Returns 1, or 0: LUMRIX_ERROR_BAD_ARGUMENT for another value,
 * LUMRIX_ERROR_NOT_SUPPORTED where the output converts in its own way (Windows). */
LUMRIX_API int lumrix_set_conversion(int32_t id, int conversion);

/* Moves the volume of sound `id` and its instances to `percent` (0 to 100, clamped) over
 * `ms` milliseconds, in a straight line of level; with LUMRIX_FADE_STOP the sound stops
 * when it gets there (and keeps that volume for its next play). A set_volume, play or
 * stop ends the fade where it stands. A sound that is not playing takes the volume at
 * once. Returns 1, or 0 (LUMRIX_ERROR_NOT_SUPPORTED where the output cannot fade). */
LUMRIX_API int lumrix_fade(int32_t id, int32_t percent, int32_t ms, uint32_t flags);

/* The volume of everything the engine plays, in percent (0 to 100, clamped), reached over
 * one block of the mix. Returns 1, or 0 (LUMRIX_ERROR_NOT_SUPPORTED where the output
 * cannot set it). */
LUMRIX_API int lumrix_set_master_volume(int32_t percent);

/* Takes the oldest event not yet taken: returns 1 and fills `*event`, or 0 when there is
 * none (or `event` is null). A play that runs to its end (or to the end of a fade with
 * LUMRIX_FADE_STOP) gives one LUMRIX_EVENT_ENDED, there to be taken from the block of the
 * mix that holds its last sample on; a play ended by lumrix_stop, lumrix_free, a new load
 * or a new lumrix_play of the sound (not an instance) gives none. Events of plays that
 * end between two calls come in the order of their ids, after the output's LOST and BACK
 * events of the same interval. The engine keeps the events until they are taken (or
 * until lumrix_shutdown). */
LUMRIX_API int lumrix_next_event(lumrix_event *event);

#ifdef __cplusplus
}
#endif

#endif /* LUMRIX_LUMRIX_H */
