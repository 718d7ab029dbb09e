#pragma once
// The command-line argument reader.
#include <cstdint>

struct ArgumentState {
  int32_t argument_cursor;
};
extern ArgumentState* argument_state;

void ProcessServicesInit();
// Start of the wanted token in the command line; its length in *length.
const char* FindArgumentToken(int32_t* length);
// Copies the next argument into the string buffer at start; "" when none is left.
char* NextArgument(int32_t start);
