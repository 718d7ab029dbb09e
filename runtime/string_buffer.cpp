// Temporary strings in a growing scratch buffer, and the string variables they are
// copied into. Both live in the string heap.
#include "runtime/string_buffer.h"

#include <cstdint>
#include <cstring>

StringBufferState StringBuffer = {nullptr, nullptr, 0, 0};

namespace {

constexpr int32_t kInitialCapacity = 16;
constexpr int32_t kGrowthBytes = 16384;
// Bytes kept behind a string: its terminator and the overrun of a word copy.
constexpr int32_t kSpareBytes = 5;

}  // namespace

void StringBufferInit() {
  StringBuffer.string_heap = PlatformHeapCreate(4096, 0);
  StringBuffer.position = 0;
  StringBuffer.capacity = kInitialCapacity;
  StringBuffer.buffer =
      static_cast<char*>(PlatformHeapAlloc(StringBuffer.string_heap, kInitialCapacity, false));
}

char* StringBufferReserve(int32_t length, int32_t start) {
  if (length < 0 || start < 0 || StringBuffer.buffer == nullptr) return nullptr;
  // Callers pass the current position as start; should one pass a later offset, the
  // room is measured from there so the string still fits.
  const int64_t base = start > StringBuffer.position ? start : StringBuffer.position;
  const int64_t end = base + length;
  if (end >= static_cast<int64_t>(StringBuffer.capacity) - 4) {
    const int64_t capacity = end + kGrowthBytes;
    if (capacity + kSpareBytes > INT32_MAX) return nullptr;
    auto* grown = static_cast<char*>(PlatformHeapRealloc(
        StringBuffer.string_heap, StringBuffer.buffer, static_cast<size_t>(capacity + kSpareBytes)));
    if (grown == nullptr) return nullptr;
    StringBuffer.buffer = grown;
    StringBuffer.capacity = static_cast<int32_t>(capacity);
  }
  StringBuffer.position = start + length;
  return StringBuffer.buffer + start;
}

void StringBufferRelease() {
  PlatformHeapFree(StringBuffer.string_heap, StringBuffer.buffer);
  PlatformHeapDestroy(StringBuffer.string_heap);
  StringBuffer = {nullptr, nullptr, 0, 0};
}

void StringAssign(StringVariable* variable, int32_t start) {
  int32_t length = StringBuffer.position - start;
  if (length < 0 || start < 0) length = 0;
  const size_t bytes = static_cast<size_t>(length) + kSpareBytes;
  char* storage =
      *variable == nullptr
          ? static_cast<char*>(PlatformHeapAlloc(StringBuffer.string_heap, bytes, false))
          : static_cast<char*>(PlatformHeapRealloc(StringBuffer.string_heap, *variable, bytes));
  if (storage != nullptr) {
    *variable = storage;
    if (length > 0 && StringBuffer.buffer != nullptr) {
      CopyStringWords(storage, StringBuffer.buffer + start, length);
    } else {
      storage[0] = '\0';
    }
  }
  if (start >= 0) StringBuffer.position = start;
}

void CopyStringWords(char* destination, const char* source, int32_t length) {
  if (length < 0) length = 0;
  // Whole words, the last one reaching up to 3 bytes past the string on both sides;
  // source and destination both keep spare bytes for it.
  for (int32_t offset = 0; offset < length; offset += 4) {
    std::memcpy(destination + offset, source + offset, 4);
  }
  destination[length] = '\0';
}

int32_t StringEquals(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    if (*a != *b) return 0;
    if (*a == '\0') return 1;
  }
}
