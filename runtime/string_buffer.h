/*
 * One global scratch buffer hands out string space by offset; StringBufferInit must come before
 * any reservation, StringAssign copies from an offset and rewinds the position there, and Release
 * frees everything.
 */
#pragma once
// Temporary strings in a growing scratch buffer, and string variables.
#include <cstdint>
#include "platform/heap.h"

struct StringBufferState {
  HeapHandle string_heap;
  char* buffer;
  int32_t capacity;
  int32_t position;
};
extern StringBufferState StringBuffer;

using StringVariable = char*;

void StringBufferInit();
char* StringBufferReserve(int32_t length, int32_t start);
void StringBufferRelease();
void StringAssign(StringVariable* variable, int32_t start);
void CopyStringWords(char* destination, const char* source, int32_t length);
int32_t StringEquals(const char* a, const char* b);
