#pragma once
// Whole-file reading for the loader.
#include <cstdint>

using FileHandle = void*;

// Opens an existing file for reading (shared read). Null on failure.
FileHandle PlatformFileOpenRead(const char* path);
// Size in bytes (64-bit); -1 when it cannot be known (not a regular file).
int64_t PlatformFileSize(FileHandle file);
// Reads up to bytes; stores the count read. False on error.
bool PlatformFileRead(FileHandle file, void* destination, uint32_t bytes, uint32_t* read);
void PlatformFileClose(FileHandle file);
