// The command-line reader over arbitrary lines: every argument NextArgument hands out,
// copied into a string variable, must be the token the quoting rules give, and the reader
// must come to rest with empty arguments once the line is used up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/process.h"
#include "runtime/arguments.h"
#include "runtime/private_heap.h"
#include "runtime/string_buffer.h"

namespace {

// The tokens of a line, the program's path first: only spaces separate; a token that
// begins with a double quote runs to the next one (or the end) and the scan goes on right
// behind it; any other token runs to the next space.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      const size_t end = close == std::string::npos ? line.size() : close;
      tokens.push_back(line.substr(i + 1, end - i - 1));
      i = close == std::string::npos ? line.size() : close + 1;
    } else {
      const size_t space = line.find(' ', i);
      const size_t end = space == std::string::npos ? line.size() : space;
      tokens.push_back(line.substr(i, end - i));
      i = space == std::string::npos ? line.size() : space + 1;
    }
  }
  return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // The line as the platform holds it: a C string, so it ends at the first zero byte.
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string c_line = line.substr(0, line.find('\0'));
  const std::vector<std::string> expected = Tokens(c_line);

  PrivateHeap = PlatformHeapCreate(4096, 0);
  StringBufferInit();
  ProcessServicesInit();
  PlatformSetCommandLine(line.c_str());

  // The arguments after the program's path, then two empty ones at the end of the line.
  const size_t arguments = expected.empty() ? 0 : expected.size() - 1;
  StringVariable value = nullptr;
  for (size_t n = 0; n < arguments + 2; ++n) {
    const int32_t start = StringBuffer.position;
    NextArgument(start);
    StringAssign(&value, start);
    if (StringBuffer.position != start) std::abort();
    const std::string want = n < arguments ? expected[n + 1] : std::string();
    if (value == nullptr || want != value) std::abort();
  }

  StringBufferRelease();
  PlatformHeapDestroy(PrivateHeap);
  PrivateHeap = nullptr;
  return 0;
}
