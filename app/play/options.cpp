/*
 * Turns the command line into an Options value or a one-line reason why it is wrong. ParseOptions
 * walks argv once: an argument that does not start with '-', a lone '-', and every argument after
 * '--' becomes a file, and the rest are matched by name. Options that take a value get it from
 * '--name=value' or from the next argument. Numbers must pass ParseNumber, which admits only
 * digits and at most one point, and times pass ParseTime, which splits on colons and folds the
 * parts into milliseconds.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>

namespace play {

namespace {

// A non-negative decimal number (digits, an optional fraction); false otherwise.
bool ParseNumber(const std::string& text, bool fraction_allowed, double& value) {
  if (text.empty()) return false;
  bool digits = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && fraction_allowed && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // "." alone gets through the loop and is refused here; "5." has a digit and reads as 5.
  if (!digits) return false;
  value = std::strtod(text.c_str(), nullptr);
  // A very long run of digits can overflow to infinity in strtod, and such a value is refused.
  return std::isfinite(value);
}

}  // namespace

bool ParseTime(const std::string& text, int32_t& ms) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t colon = text.find(':', from);
    // Every piece between colons becomes a part, empty ones included, so "1::2" has an empty
    // middle part that ParseNumber refuses.
    parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (parts.size() > 3) return false;
  double seconds = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    double value = 0;
    // Only the last part may carry a fraction.
    if (!ParseNumber(parts[i], last, value)) return false;
    // Minutes and seconds after a colon stay below 60.
    if (i > 0 && value >= 60) return false;
    // "1:02:03.5" folds as 1, then 62, then 3723.5 seconds, which gives 3723500 ms.
    seconds = seconds * 60 + value;
  }
  // The check comes before the conversion so that the rounded value always fits an int32_t.
  if (seconds * 1000 > 2147483647.0) return false;
  ms = static_cast<int32_t>(std::llround(seconds * 1000));
  return true;
}

std::string ParseOptions(int argc, char** argv, Options& options) {
  // Cleared first so that nothing from an earlier parse survives.
  options = Options{};
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
      continue;
    }
    // --name=value and --name value alike.
    std::string name = arg;
    std::string value;
    bool has_value = false;
    const size_t equals = arg.find('=');
    // Only long options split at '='; "-q=1" keeps its whole text as the name and is reported as
    // unknown.
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      has_value = true;
    }
    // Takes the next argument and moves i past it, so the value is not read again as an option; it
    // fails when the option is the last argument.
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    // A flag given a value, such as "--loop=1", fails this check and ends as an unknown option.
    auto no_value = [&]() { return !has_value; };
    if (name == "--") {
      only_files = true;
    } else if ((name == "--help" || name == "-h") && no_value()) {
      options.help = true;
    } else if (name == "--version" && no_value()) {
      options.version = true;
    } else if ((name == "--quiet" || name == "-q") && no_value()) {
      options.quiet = true;
    } else if (name == "--loop" && no_value()) {
      options.loop = true;
    } else if (name == "--list-devices" && no_value()) {
      options.list_devices = true;
    } else if (name == "--device") {
      if (!take_value()) return "--device needs an output's name (see --list-devices)";
      options.has_device = true;
      options.device = value;
    } else if (name == "--volume") {
      double volume = 0;
      if (!take_value()) return "--volume needs a value (0 to 100)";
      if (!ParseNumber(value, false, volume) || volume > 100)
        return "--volume: '" + value + "' is not a whole number from 0 to 100";
      // The number was parsed without a fraction and is at most 100, so the cast keeps it exactly.
      options.volume = static_cast<int>(volume);
    } else if (name == "--start") {
      if (!take_value()) return "--start needs a time";
      if (!ParseTime(value, options.start_ms))
        return "--start: '" + value + "' is not a time (SECONDS, MM:SS or HH:MM:SS)";
    } else {
      return "unknown option '" + arg + "'";
    }
  }
  // These modes play nothing, so they need no files.
  if (options.help || options.version || options.list_devices) return "";
  if (options.files.empty()) return "no file to play";
  return "";
}

std::string UsageText() {
  return "Usage: lumrix-play [options] FILE...\n"
         "       lumrix-play --list-devices\n"
         "Plays the files one after the other.\n"
         "\n"
         "Options:\n"
         "  --volume N      volume in percent, 0 to 100 (default 100)\n"
         "  --start TIME    start the first file at TIME (SECONDS, MM:SS or HH:MM:SS)\n"
         "  --loop          play the list again from the first file after the last\n"
         "  --device NAME   play on the sound output NAME (default: the system's default)\n"
         "  --list-devices  list the sound outputs, the default marked '*', and exit\n"
         "  -q, --quiet     no status line\n"
         "  -h, --help      this text\n"
         "  --version       the player's and the engine's versions\n"
         "\n"
         "Keys: space pause/resume, left/right seek 5 s, up/down volume,\n"
         "      n next file, p previous file, q quit.\n"
         "\n"
         "Exit status: 0 when every file played, 1 when one could not be played\n"
         "(or the sound output could not be opened or listed), 2 for a bad command line.\n";
}

}  // namespace play
