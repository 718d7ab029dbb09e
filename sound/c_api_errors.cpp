// The C API's error codes and their texts, and the reasons of failed loads.
#include "sound/c_api_errors.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lumrix/lumrix.h"

namespace {

thread_local int last_error = LUMRIX_OK;

// The first bytes of the formats the decoders know. A file that begins with one of them
// and still does not load is damaged; one that begins with none is of a format the
// engine does not know.
bool KnownSignature(const uint8_t* head, size_t bytes) {
  static const char* const kSignatures[] = {"RIFF", "RIFX", "RF64", "OggS", "fLaC", "ID3",
                                            "FORM", ".snd", "caff", "wvpk", "MThd"};
  for (const char* signature : kSignatures) {
    const size_t length = std::strlen(signature);
    if (bytes >= length && std::memcmp(head, signature, length) == 0) return true;
  }
  // An MPEG audio frame header: eleven set bits of sync, then a layer that is not 0.
  return bytes >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && (head[1] & 0x06) != 0;
}

}  // namespace

int ApiFail(int code) {
  last_error = code;
  return 0;
}

void ApiSucceed() { last_error = LUMRIX_OK; }

int ApiLastError() { return last_error; }

int ApiFileLoadError(const char* path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return LUMRIX_ERROR_FILE_NOT_FOUND;
  if (error || std::filesystem::is_directory(status)) return LUMRIX_ERROR_CANNOT_READ;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return LUMRIX_ERROR_CANNOT_READ;
  uint8_t head[16];
  const size_t got = std::fread(head, 1, sizeof(head), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return LUMRIX_ERROR_CANNOT_READ;
  return ApiImageLoadError(head, got);
}

int ApiImageLoadError(const void* data, size_t bytes) {
  return KnownSignature(static_cast<const uint8_t*>(data), bytes) ? LUMRIX_ERROR_DAMAGED_DATA
                                                                 : LUMRIX_ERROR_UNKNOWN_FORMAT;
}

extern "C" const char* lumrix_error_string(int code) {
  switch (code) {
    case LUMRIX_OK: return "no error";
    case LUMRIX_ERROR_BAD_ARGUMENT: return "bad argument";
    case LUMRIX_ERROR_NOT_STARTED: return "the engine is not started";
    case LUMRIX_ERROR_NO_DEVICE: return "no sound device";
    case LUMRIX_ERROR_NO_SUCH_SOUND: return "no such sound";
    case LUMRIX_ERROR_FILE_NOT_FOUND: return "file not found";
    case LUMRIX_ERROR_CANNOT_READ: return "cannot read the file";
    case LUMRIX_ERROR_UNKNOWN_FORMAT: return "unknown format";
    case LUMRIX_ERROR_DAMAGED_DATA: return "damaged data";
    case LUMRIX_ERROR_OUT_OF_MEMORY: return "out of memory";
    case LUMRIX_ERROR_NOT_SUPPORTED: return "not supported for this sound";
    case LUMRIX_ERROR_NOT_PLAYING: return "the sound is not playing";
    default: return "unknown error code";
  }
}

extern "C" int lumrix_last_error(void) { return last_error; }
