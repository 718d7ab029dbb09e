#pragma once
// The child side of the command-line test (tests/win32/command_line_test.cpp).

// The child is started as: <test program> --first-argument-to OUTPUT <the line under test>.
constexpr char kFirstArgumentSwitch[] = "--first-argument-to";

// Skips the program's path, the switch and OUTPUT with the player's argument reader, then
// reads the next argument and writes it to OUTPUT. Returns the process exit code.
int WriteFirstArgument(const char* output);
