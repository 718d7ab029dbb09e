#pragma once
// The row format every benchmark of bench/run.sh prints: what was measured, what it is set
// against in the same run, their ratio, and the target for that ratio with PASS or MISS.
#include <cstdio>
#include <string>

namespace bench {

inline int misses = 0;

inline void Heading() {
  std::printf("%-46s %13s %15s %8s %9s  %s\n", "figure", "measured", "reference", "ratio", "target",
              "result");
}

// `at_most` tells whether the ratio must stay at or below (true) or reach (false) the target;
// a target of 0 prints the row for information only.
inline void Row(const char* what, const std::string& measured, const std::string& reference,
                double ratio, double target, bool at_most) {
  char target_text[32] = "-";
  const char* verdict = "info";
  if (ratio < 0) {
    verdict = "n/a";
  } else if (target > 0) {
    std::snprintf(target_text, sizeof target_text, "%s %.2f", at_most ? "<=" : ">=", target);
    const bool pass = at_most ? ratio <= target : ratio >= target;
    verdict = pass ? "PASS" : "MISS";
    if (!pass) ++misses;
  }
  char ratio_text[32] = "-";
  if (ratio >= 0) std::snprintf(ratio_text, sizeof ratio_text, "%.3f", ratio);
  std::printf("%-46s %13s %15s %8s %9s  %s\n", what, measured.c_str(), reference.c_str(),
              ratio_text, target_text, verdict);
  std::fflush(stdout);
}

inline std::string Fmt(const char* format, double value) {
  if (value < 0) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

inline double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : -1.0; }

}  // namespace bench
