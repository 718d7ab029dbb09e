// Whole-file reading over CreateFileA / ReadFile.
#include "platform/file.h"

#include <windows.h>

// Null for a null path or a failed open, so callers test one value rather than
// INVALID_HANDLE_VALUE; the file must already exist, and other readers may share it.
FileHandle PlatformFileOpenRead(const char* path) {
  if (path == nullptr) return nullptr;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return file;
}

int64_t PlatformFileSize(FileHandle file) {
  if (file == nullptr) return -1;
  HANDLE handle = static_cast<HANDLE>(file);
  // Devices and pipes (CON, NUL, \\.\pipe\...) have no size to read up to.
  if (GetFileType(handle) != FILE_TYPE_DISK) return -1;
  DWORD high = 0;
  // GetFileSize returns INVALID_FILE_SIZE both on failure and as a real low word, so the error is
  // cleared first and only an error set by the call counts.
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

bool PlatformFileRead(FileHandle file, void* destination, uint32_t bytes, uint32_t* read) {
  DWORD done = 0;
  // With a null handle ReadFile is skipped, done stays 0 and false is returned.
  BOOL ok = file != nullptr &&
            ReadFile(static_cast<HANDLE>(file), destination, bytes, &done, nullptr);
  if (read != nullptr) *read = done;
  return ok != FALSE;
}

void PlatformFileClose(FileHandle file) {
  if (file != nullptr) CloseHandle(static_cast<HANDLE>(file));
}
