// The entry of the Windows test program. Started with --first-argument-to FILE it is the
// child of the command-line test instead: it reads its own first argument from the command
// line Windows gave it, the way the player does, and writes it to FILE.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/win32/command_line_child.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], kFirstArgumentSwitch) == 0) {
    return WriteFirstArgument(argv[2]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
