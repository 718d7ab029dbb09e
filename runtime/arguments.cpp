// The command-line argument reader.
#include "runtime/arguments.h"

#include <cstring>

#include "platform/process.h"
#include "runtime/private_heap.h"
#include "runtime/string_buffer.h"

ArgumentState* argument_state = nullptr;

namespace {

char empty_argument[1] = {'\0'};

}  // namespace

void ProcessServicesInit() {
  argument_state = static_cast<ArgumentState*>(PrivateHeapAlloc(sizeof(ArgumentState), true));
}

// Tokens: runs of spaces separate them; a token that starts with a double quote runs to
// the next double quote (or the end of the line) and the scan resumes right behind that
// quote; any other token runs to the next space, which it consumes. Tokens are numbered
// from -1, the program's own path, so the first argument is token 0.
const char* FindArgumentToken(int32_t* length) {
  *length = 0;
  if (argument_state == nullptr) return empty_argument;
  const char* p = PlatformCommandLine();
  int32_t number = -1;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char* begin;
    const char* end;
    if (*p == '"') {
      begin = ++p;
      while (*p != '\0' && *p != '"') ++p;
      end = p;
      if (*p == '"') ++p;
    } else {
      begin = p;
      while (*p != '\0' && *p != ' ') ++p;
      end = p;
      if (*p == ' ') ++p;
    }
    if (number == argument_state->argument_cursor) {
      *length = static_cast<int32_t>(end - begin);
      argument_state->argument_cursor += 1;
      return begin;
    }
    ++number;
  }
  return empty_argument;
}

char* NextArgument(int32_t start) {
  int32_t length = 0;
  const char* token = FindArgumentToken(&length);
  char* copy = StringBufferReserve(length, start);
  if (copy == nullptr) return empty_argument;  // no scratch memory: nothing was reserved
  std::memcpy(copy, token, static_cast<size_t>(length));
  copy[length] = '\0';
  return copy;
}
