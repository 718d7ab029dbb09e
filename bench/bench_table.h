#pragma once
// The row format every benchmark of bench/run.sh prints: what was measured, what it is set
// against in the same run, their ratio, and the target for that ratio with PASS or MISS.
//
// A measurement that failed (a process that did not finish, a peer that could not be
// opened, a capture without the sound) is NaN. A row with a target whose measurement
// failed on either side is a MISS: a figure that could not be taken never meets a target.
// Every program ends with Finish(), which lists the rows that missed and gives the exit
// status: non-zero when any row missed.
//
// Timed figures are taken in rounds, in turns with their peer, and printed as the median
// with the spread of the rounds (half their range, relative to the median).
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace bench {

inline int misses = 0;
inline std::vector<std::string> missed_rows;

constexpr double kFailed = std::numeric_limits<double>::quiet_NaN();

// At least this many rounds for every timed row.
constexpr int kMinRounds = 5;

inline bool Failed(double v) { return !std::isfinite(v); }

// Processor time of the calling thread, in seconds: CPU work is timed by the thread that
// does it, so that time the machine gives to other work does not count against it.
inline double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// True when LUMRIX_BENCH_BREAK (a comma-separated list) names `what`: the measurement of
// that name is then made to fail on purpose, to show that its rows turn into MISS.
inline bool Broken(const char* what) {
  const char* list = std::getenv("LUMRIX_BENCH_BREAK");
  if (list == nullptr) return false;
  const std::string all = std::string(",") + list + ",";
  return all.find(std::string(",") + what + ",") != std::string::npos;
}

// The figures of one measurement over its rounds. A failed round (negative or NaN) fails
// the whole figure.
struct Rounds {
  std::vector<double> values;
  bool failed = false;

  void Add(double v) {
    if (!(v >= 0) || !std::isfinite(v)) failed = true;
    values.push_back(v);
  }
  bool Ok() const { return !failed && !values.empty(); }
  double Median() const {
    if (!Ok()) return kFailed;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }
  // Half the range of the rounds, relative to the median.
  double Spread() const {
    if (!Ok()) return kFailed;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double m = Median();
    return m > 0 ? 0.5 * (*hi - *lo) / m : 0.0;
  }
};

inline std::string Fmt(const char* format, double value) {
  if (!(value >= 0) || !std::isfinite(value)) return "failed";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// As Fmt, for figures that may be negative (levels in dB, differences).
inline std::string FmtSigned(const char* format, double value) {
  if (!std::isfinite(value)) return "failed";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The median of the rounds times `scale`, with their spread: "12.3 ms ±4%".
inline std::string FmtRounds(const char* format, const Rounds& r, double scale = 1.0) {
  if (!r.Ok()) return "failed";
  std::string text = Fmt(format, r.Median() * scale);
  char spread[32];
  std::snprintf(spread, sizeof spread, " ±%.0f%%", 100.0 * r.Spread());
  return text + spread;
}

inline double Ratio(double a, double b) {
  return a > 0 && b > 0 && std::isfinite(a) && std::isfinite(b) ? a / b : kFailed;
}

// The ratio of two figures taken in turns: the median of the ratios of each round's pair
// (a change in the machine's speed between rounds then weighs on both sides alike), or of
// the medians when the rounds do not pair.
inline double Ratio(const Rounds& a, const Rounds& b) {
  if (!a.Ok() || !b.Ok()) return kFailed;
  if (a.values.size() != b.values.size()) return Ratio(a.Median(), b.Median());
  Rounds ratios;
  for (size_t i = 0; i < a.values.size(); ++i) ratios.Add(Ratio(a.values[i], b.values[i]));
  return ratios.Median();
}

inline double Ratio(const Rounds& a, double b) { return Ratio(a.Median(), b); }

constexpr const char* kRowFormat = "%-50s %17s %17s %8s %9s  %s\n";

inline void Heading() {
  std::printf(kRowFormat, "figure", "measured", "reference", "ratio", "target", "result");
  if (const char* list = std::getenv("LUMRIX_BENCH_BREAK")) {
    std::printf("  (LUMRIX_BENCH_BREAK=%s: the measurements named there fail on purpose)\n", list);
  }
}

// `at_most` tells whether the ratio must stay at or below (true) or reach (false) the
// target; a target of 0 prints the row for information only. `ratio` may be any number
// (a difference in dB may be negative); NaN means the measurement failed.
inline void RowWith(const std::string& what, const std::string& measured,
                    const std::string& reference, double ratio, bool has_target, double target,
                    bool at_most) {
  char target_text[32] = "-";
  const char* verdict = "info";
  const bool failed = !std::isfinite(ratio);
  if (has_target) {
    std::snprintf(target_text, sizeof target_text, "%s %.2f", at_most ? "<=" : ">=", target);
    const bool pass = !failed && (at_most ? ratio <= target : ratio >= target);
    verdict = pass ? "PASS" : "MISS";
    if (!pass) {
      ++misses;
      missed_rows.push_back(what + (failed ? " (measurement failed)" : ""));
    }
  } else if (failed) {
    verdict = "info (failed)";
  }
  char ratio_text[32] = "failed";
  if (!failed) std::snprintf(ratio_text, sizeof ratio_text, "%.3f", ratio);
  std::printf(kRowFormat, what.c_str(), measured.c_str(), reference.c_str(), ratio_text,
              target_text, verdict);
  std::fflush(stdout);
}
inline void Row(const std::string& what, const std::string& measured, const std::string& reference,
                double ratio, double target, bool at_most) {
  RowWith(what, measured, reference, ratio, target > 0, target, at_most);
}
// A level in dB that must lie at most `target` dB above the peer's (`behind`, the
// difference; 0 or below when the target is to be at least as far down).
inline void DbBehindRow(const std::string& what, const std::string& measured,
                        const std::string& reference, double behind, double target) {
  RowWith(what, measured, reference, behind, true, target, true);
}

// A count whose target is none at all (underruns, for one): PASS at 0; MISS above it, or
// when the measurement failed (NaN or negative).
inline void ZeroRow(const std::string& what, double count, const std::string& reference) {
  const bool failed = !(count >= 0) || !std::isfinite(count);
  const bool pass = !failed && count == 0;
  if (!pass) {
    ++misses;
    missed_rows.push_back(what + (failed ? " (measurement failed)" : ""));
  }
  char measured[32] = "failed";
  if (!failed) std::snprintf(measured, sizeof measured, "%.0f", count);
  std::printf(kRowFormat, what.c_str(), measured, reference.c_str(), "-", "= 0",
              pass ? "PASS" : "MISS");
  std::fflush(stdout);
}

// Ends a benchmark: lists the rows that missed; the exit status (1 when any did).
inline int Finish(const char* program) {
  if (misses > 0) {
    std::printf("%s: %d row%s with a target missed:\n", program, misses, misses == 1 ? "" : "s");
    for (const std::string& row : missed_rows) std::printf("  MISSED %s\n", row.c_str());
  }
  std::fflush(stdout);
  return misses == 0 ? 0 : 1;
}

}  // namespace bench
