#pragma once
// The C API's error codes: the calling thread's last code, the text of each, and the
// reason a load failed, found from what the file or image holds.
#include <cstddef>
#include <cstdint>

// Records `code` as the calling thread's last error and returns 0 (the failure value of
// most calls).
int ApiFail(int code);
// Records success (0) for the calling thread.
void ApiSucceed();
int ApiLastError();

// Why a load of the file at `path` failed, once the engine has refused it: missing, not
// readable (a directory, no permission, a read error), or else what its first bytes say.
int ApiFileLoadError(const char* path);
// Why a load of an image failed: a known format's signature at its start means damaged
// data; anything else is an unknown format.
int ApiImageLoadError(const void* data, size_t bytes);
