#pragma once
// Band-limited interpolation filters for sample-rate conversion: Kaiser-windowed
// sinc tables in polyphase form, shared between voices through a small cache.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Rates whose reduced ratio has a denominator up to this many phases get an exact
// table (one row per output phase, e.g. 44100 -> 48000 is 147/160); others use
// kGenericPhases rows with linear interpolation between neighbouring rows.
constexpr uint32_t kMaxExactPhases = 1024;
constexpr uint32_t kGenericPhases = 256;
// How a voice's conversion trades fidelity for speed, chosen per sound buffer.
//  High: long filters whose images and aliases lie near the float samples' own rounding
//        noise; the default.
//  Fast: short filters for many voices at once: images and aliases at least 60 dB down,
//        the pass band flat (within 0.1 dB) to about half the lower Nyquist rate and down
//        3 dB at about 0.7 of it.
enum class ResampleQuality : uint8_t { High = 0, Fast = 1 };
// Filter length for conversions up to the output rate; longer when the input rate
// is higher than the output (the cut-off follows the lower rate).
constexpr uint32_t kBaseTaps = 96;
constexpr uint32_t kFastTaps = 16;
// The longest filter: enough for ratios up to 4 (192 -> 48 kHz, 176.4 -> 44.1 kHz); higher
// ratios keep this length, with a wider transition.
constexpr uint32_t kMaxTaps = 576;
// Floats in the widest load of any kernel (64 bytes); planes of input that a filter reads
// start at such a boundary.
constexpr uint32_t kResampleAlign = 16;
// Kernels of one phase read their input from frames rounded down to this many, so that no
// load of input straddles two cache lines. A multiple of 16, as their shifted rows are.
constexpr uint32_t kShiftAlign = 16;
inline float* ResampleAligned(float* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t bytes = kResampleAlign * sizeof(float);
  return reinterpret_cast<float*>((a + bytes - 1) / bytes * bytes);
}

struct ResampleKernel {
  bool exact;       // rows are the exact output phases
  uint32_t phases;  // exact: the ratio's denominator; generic: kGenericPhases
  uint32_t taps;    // multiple of 16: the dot products take eight from each end at a time
  // Row r (0..phases, the last one only for interpolation) holds, for tap m, the
  // filter at distance r/phases + taps/2 - 1 - m from input frame (position - taps/2 + 1 + m).
  const float* Row(uint32_t r) const { return table + static_cast<size_t>(r) * taps; }
  const float* table;         // 32-byte aligned view into storage
  // A kernel of one phase (an integer ratio, such as 96 -> 48 kHz) also holds its row at
  // each alignment: Shifted(s) is the row moved s taps on, Span() long with zeros around
  // it. The filter at input frame o then reads the plane from o rounded down to
  // kShiftAlign frames, so that the loads of input are aligned, and reads up to
  // kShiftAlign frames past its reach. Null for other kernels.
  uint32_t Span() const { return taps + kShiftAlign; }
  const float* Shifted(uint32_t s) const { return shifted + static_cast<size_t>(s) * Span(); }
  const float* shifted = nullptr;  // 64-byte aligned view into storage
  // For the frames that such a kernel makes several at a time (MixKernels' groups): Outer(s)
  // is Shifted(s) with the kCenterTaps taps around its peak set to zero, and CenterRow(0)
  // holds those taps in double, as designed (not rounded to float). A group sums the outer
  // taps in float and adds the products of the centre in double, so that neither the
  // largest terms nor their coefficients add rounding of their own: with float coefficients
  // there, the stop band of the longest windows would end some 20 dB above what they are
  // designed for. The centre of Shifted(s) starts at s + CenterAt(). Null for other kernels.
  static constexpr uint32_t kCenterTaps = 16;
  uint32_t CenterAt() const { return taps / 2 - kCenterTaps / 2; }
  const float* Outer(uint32_t s) const { return outer + static_cast<size_t>(s) * Span(); }
  const float* outer = nullptr;
  // The same split for the exact rows of down-conversion (High), whose long sums are the
  // deepest: OuterRow(r) is Row(r) with the kCenterTaps taps from CenterAt() set to zero,
  // and CenterRow(r) those taps in double. The sets that sum a centre in double (each of
  // MixKernels') read these; a set that did not would read Row(r). Null for other kernels.
  bool HasOuterRows() const { return outer_table != nullptr; }
  const float* OuterRow(uint32_t r) const { return outer_table + static_cast<size_t>(r) * taps; }
  // The centre of row r in double: for a kernel with outer rows, or row 0 of a kernel of
  // one phase.
  const double* CenterRow(uint32_t r) const {
    return center_rows.data() + static_cast<size_t>(r) * kCenterTaps;
  }
  const float* outer_table = nullptr;
  std::vector<double> center_rows;
  std::vector<float> storage;
};

// The rational step of one conversion: output frame n reads the input at
// n * (in_rate / out_rate) frames, kept as an integer part plus a remainder in
// units of 1/den.
struct ResampleStep {
  uint64_t whole;
  uint64_t remainder;
  uint64_t den;  // exact: the reduced ratio's denominator; otherwise 2^32
  bool exact;
};
ResampleStep ResampleStepFor(uint32_t in_rate, uint32_t out_rate);

// Builds (or finds) the kernel for converting in_rate to out_rate. Never called on
// the audio thread: building a table takes a few milliseconds (over ten for the longest
// filters with many phases).
class ResampleKernelCache {
 public:
  std::shared_ptr<const ResampleKernel> Get(uint32_t in_rate, uint32_t out_rate,
                                            ResampleQuality quality = ResampleQuality::High);

 private:
  struct Entry {
    uint64_t key;
    std::shared_ptr<const ResampleKernel> kernel;
  };
  static constexpr size_t kMaxEntries = 24;
  std::mutex mutex_;
  std::vector<Entry> entries_;  // most recently used last
};

// Designs a table: `phases` rows (+1), cut-off `cutoff` in cycles per input frame, a Kaiser
// window of shape `beta`. A kernel of one exact phase also gets its shifted and outer rows
// and its centre; one of several exact phases gets its outer and centre rows when
// `center_rows` asks for them.
std::shared_ptr<const ResampleKernel> ResampleKernelBuild(bool exact, uint32_t phases,
                                                          uint32_t taps, double cutoff,
                                                          double beta, bool center_rows = false);
