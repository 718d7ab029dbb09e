// The output's latency, asked of the default render endpoint through the multimedia
// device interface (COM, in-process): a shared-mode client is made with the mixer's own
// format, asked for its stream latency and period, and let go at once.
#include "platform/win32/output_latency.h"

#include <windows.h>
#include <objbase.h>
#include <mmdeviceapi.h>
#include <audioclient.h>

#include <atomic>

namespace {

// The interface and class ids, spelt out so that no id library is linked.
const CLSID kDeviceEnumeratorClass = {
    0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
const IID kDeviceEnumeratorInterface = {
    0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
const IID kAudioClientInterface = {
    0x1cb9ad4c, 0xdbfa, 0x4c32, {0xb1, 0x78, 0xc2, 0xf5, 0x68, 0xa7, 0x03, 0xb2}};

// A DirectSound device keeps up to three of its mixing fragments queued in the endpoint's
// buffer ahead of what plays; a fragment lasts the endpoint's stream latency, or at least
// one of its periods.
constexpr int64_t kQueuedFragments = 3;

template <typename T>
void Let(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Hundreds of nanoseconds; -1 when the endpoint cannot be asked.
int64_t AskEndpoint() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IMMDeviceEnumerator* devices = nullptr;
  IMMDevice* device = nullptr;
  IAudioClient* client = nullptr;
  WAVEFORMATEX* format = nullptr;
  int64_t latency = -1;
  if (SUCCEEDED(CoCreateInstance(kDeviceEnumeratorClass, nullptr, CLSCTX_INPROC_SERVER,
                                 kDeviceEnumeratorInterface,
                                 reinterpret_cast<void**>(&devices))) &&
      SUCCEEDED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)) &&
      SUCCEEDED(device->Activate(kAudioClientInterface, CLSCTX_INPROC_SERVER, nullptr,
                                 reinterpret_cast<void**>(&client))) &&
      SUCCEEDED(client->GetMixFormat(&format))) {
    REFERENCE_TIME period = 0;
    REFERENCE_TIME minimum = 0;
    REFERENCE_TIME stream = 0;
    if (SUCCEEDED(client->GetDevicePeriod(&period, &minimum)) &&
        SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, format, nullptr)) &&
        SUCCEEDED(client->GetStreamLatency(&stream))) {
      const REFERENCE_TIME fragment = stream > period ? stream : period;
      latency = stream + kQueuedFragments * fragment;
    }
  }
  if (format != nullptr) CoTaskMemFree(format);
  Let(client);
  Let(device);
  Let(devices);
  if (SUCCEEDED(init)) CoUninitialize();
  return latency;
}

}  // namespace

uint32_t OutputLatencyMilliseconds() {
  static std::atomic<int64_t> known{-2};  // -2: not asked yet
  int64_t latency = known.load(std::memory_order_acquire);
  if (latency == -2) {
    latency = AskEndpoint();
    known.store(latency, std::memory_order_release);
  }
  if (latency < 0) return 0;
  return static_cast<uint32_t>((latency + 9999) / 10000);
}
