// The command line as Windows hands it over: a child process is started with
// CreateProcessA and a line of our choosing, and reads its first argument through
// GetCommandLineA with the player's argument reader.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/heap.h"
#include "platform/process.h"
#include "runtime/arguments.h"
#include "runtime/private_heap.h"
#include "runtime/string_buffer.h"
#include "tests/win32/command_line_child.h"
#include "tests/win32/process_start.h"
#include "tools/testdata/testdata.h"

int WriteFirstArgument(const char* output) {
  PrivateHeap = PlatformHeapCreate(4096, 0);
  StringBufferInit();
  ProcessServicesInit();
  // Tokens 0 and 1 are the switch and the output path (the line under test begins after).
  for (int skip = 0; skip < 2; ++skip) {
    const int32_t start = StringBuffer.position;
    NextArgument(start);
    StringBuffer.position = start;
  }
  const int32_t start = StringBuffer.position;
  NextArgument(start);
  StringVariable argument = nullptr;
  StringAssign(&argument, start);
  FILE* file = std::fopen(output, "wb");
  if (file == nullptr) return 2;
  std::fputs(argument != nullptr ? argument : "(null)", file);
  std::fclose(file);
  return 0;
}

namespace {

std::string ProgramPath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// Runs the child with `tail` after the switch and returns what it read as its argument.
std::string FirstArgumentOf(const std::string& tail) {
  const std::string output = testdata::TempPath(".arg");
  std::string line;
  line.append(1, '"').append(ProgramPath()).append("\" ").append(kFirstArgumentSwitch);
  line.append(1, ' ').append(output).append(tail);
  PROCESS_INFORMATION process = {};
  DWORD error = 0;
  if (!win32test::StartProcess(line, &process, &error)) {
    ADD_FAILURE() << "CreateProcessA failed three times, the last with " << error;
    return "(not started)";
  }
  WaitForSingleObject(process.hThread, INFINITE);
  WaitForSingleObject(process.hProcess, 30000);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);
  const std::vector<uint8_t> bytes = testdata::ReadFile(output);
  std::remove(output.c_str());
  return std::string(bytes.begin(), bytes.end());
}

TEST(Win32CommandLineTest, TheFirstArgumentIsReadAsWindowsPassedIt) {
  struct Case {
    const char* tail;  // what follows the child's own switch and output path
    const char* first;
  };
  const Case cases[] = {
      {" music.ogg", "music.ogg"},
      {"   \"C:\\My Music\\one song.wav\" more", "C:\\My Music\\one song.wav"},
      {" \"\" ignored", ""},
      {"", ""},
      {" \"unterminated quote.wav", "unterminated quote.wav"},
      {" a\"b c\"", "a\"b"},           // a quote inside a token is kept
      {" back\\\\slash\\\"x", "back\\\\slash\\\"x"},  // no escapes
      {" \"a\"b", "a"},                 // the quoted token ends at its closing quote
      {" tab\there", "tab\there"},     // only spaces separate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(FirstArgumentOf(c.tail), c.first);
  }
}

}  // namespace
