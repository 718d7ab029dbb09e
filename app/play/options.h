#pragma once
// The command line of lumrix-play: the options and the files, or why they are wrong.
#include <cstdint>
#include <string>
#include <vector>

namespace play {

struct Options {
  std::vector<std::string> files;
  int volume = 100;      // master volume in percent, 0 to 100
  int32_t start_ms = 0;  // where the first file starts
  bool loop = false;     // play the list again from its first file after its last
  bool quiet = false;    // no status line
  bool help = false;
  bool version = false;
  bool list_devices = false;  // list the sound outputs and exit
  bool has_device = false;    // play on the output named `device`, not the default
  std::string device;
};

// Parses argv[1..argc). Returns an empty string and fills `options`, or a one-line
// description of what is wrong with the command line.
std::string ParseOptions(int argc, char** argv, Options& options);

// Reads a time as SECONDS, MINUTES:SECONDS or HOURS:MINUTES:SECONDS (seconds may have a
// fraction) into milliseconds; false when `text` is no such time.
bool ParseTime(const std::string& text, int32_t& ms);

// The usage text for --help.
std::string UsageText();

}  // namespace play
