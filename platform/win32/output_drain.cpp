// The drain before the audio library is let go. The mixer takes a buffer's samples some
// time before the output plays them: a process that ends as soon as the play cursor has
// passed the last sample loses what is still queued. The buffers note when their last
// sample was mixed; the unload waits out the output's latency from the latest of them.
#include "platform/win32/output_drain.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

#include "platform/win32/output_latency.h"

namespace {

std::atomic<int64_t> last_mixed_ms{0};

void SleepUntil(int64_t when_ms) {
  if (when_ms <= OutputClockMilliseconds()) return;
  timeBeginPeriod(1);
  for (int64_t left = when_ms - OutputClockMilliseconds(); left > 0;
       left = when_ms - OutputClockMilliseconds()) {
    Sleep(static_cast<DWORD>(left));
  }
  timeEndPeriod(1);
}

}  // namespace

int64_t OutputClockMilliseconds() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return static_cast<int64_t>(value.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  const int64_t ticks = now.QuadPart;
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

void OutputDrainNoteEnd(int64_t mixed_ms) {
  int64_t known = last_mixed_ms.load(std::memory_order_relaxed);
  while (mixed_ms > known &&
         !last_mixed_ms.compare_exchange_weak(known, mixed_ms, std::memory_order_acq_rel)) {
  }
}

void OutputDrainWait() {
  const int64_t mixed = last_mixed_ms.load(std::memory_order_acquire);
  if (mixed == 0) return;
  SleepUntil(mixed + OutputLatencyMilliseconds());
}
