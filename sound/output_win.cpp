// The sound output on Windows: WASAPI in shared mode, event-driven, rendering the
// mixer in blocks of the device period (about 10 ms) into a buffer of at most
// about 30 ms; waveOut with three 10 ms buffers where WASAPI cannot be used. One
// thread, registered with the multimedia scheduler ("Pro Audio"), owns the device
// and renders; it reopens the output when the endpoint changes or disappears, on
// the default endpoint if the chosen one is gone, and keeps time with no device.
// When the mixer has had nothing to play for OUTPUT_IDLE_MS the thread closes the
// stream and blocks on its wake event with no time-out; outputWake ends that wait
// and the stream opens again and plays the new sound. Closed, not
// only stopped: a stopped stream keeps the audio stack's own timer thread waking
// every period (Wine's does). WASAPI streams are opened through IAudioClient3 at
// the engine's smallest period where the system offers it.
#include <windows.h>
#include <mmsystem.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <initguid.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/output.h"

namespace {
constexpr REFERENCE_TIME WASAPI_BUFFER = 200000;  // 20 ms asked; the system may round up
constexpr DWORD EVENT_TIMEOUT_MS = 500;           // no event for this long: the device is gone
constexpr int DEFAULT_CHECK_BLOCKS = 50;          // about every half second
constexpr uint32_t WAVE_BUFFERS = 3;
constexpr uint32_t WAVE_BLOCK_MS = 10;
const char* const WAVE_PREFIX = "wave:";

enum class RunResult { stopped, reselect, lost, failed, idle };

struct Output {
  std::mutex lock;
  std::thread thread;
  Mixer* mixer = nullptr;               // rendered by the output thread only
  std::string wanted;                   // under lock: the endpoint asked for
  std::atomic<bool> running{false};
  std::atomic<bool> reselect{false};
  HANDLE wake = nullptr;                // set to end a wait for the device
  // Set by the output thread while it waits with no device for a sound to play,
  // read by outputWake: only then does a new command need the wake event.
  std::atomic<bool> asleep{false};
  std::atomic<double> bufferMs{0.0};
  // Start-up handshake: the thread reports whether a device opened.
  std::mutex startLock;
  std::condition_variable started;
  int startState = 0;  // 1 opened, -1 nothing opened
};

Output& output() {
  static Output* instance = new Output;
  return *instance;
}

std::string narrow(const wchar_t* text) {
  if (!text) return "";
  int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return "";
  std::string result((size_t)size, '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], size, nullptr, nullptr);
  result.resize((size_t)size - 1);
  return result;
}

std::wstring widen(const std::string& text) {
  int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return L"";
  std::wstring result((size_t)size, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &result[0], size);
  result.resize((size_t)size - 1);
  return result;
}

template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// COM for the calling thread; balanced only when this call initialised it.
struct ComScope {
  bool mine;
  ComScope() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    mine = hr == S_OK || hr == S_FALSE;
  }
  ~ComScope() {
    if (mine) CoUninitialize();
  }
};

IMMDeviceEnumerator* createEnumerator() {
  IMMDeviceEnumerator* enumerator = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&enumerator))))
    return nullptr;
  return enumerator;
}

std::string deviceId(IMMDevice* device) {
  LPWSTR id = nullptr;
  if (FAILED(device->GetId(&id)) || !id) return "";
  std::string result = narrow(id);
  CoTaskMemFree(id);
  return result;
}

std::string defaultId(IMMDeviceEnumerator* enumerator) {
  IMMDevice* device = nullptr;
  if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) return "";
  std::string id = deviceId(device);
  release(device);
  return id;
}

std::string friendlyName(IMMDevice* device) {
  IPropertyStore* store = nullptr;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return "";
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string name;
  if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR)
    name = narrow(value.pwszVal);
  PropVariantClear(&value);
  release(store);
  return name;
}

// ----- MMCSS registration, loaded at run time (absent before Vista)

struct ProAudio {
  HMODULE library = nullptr;
  HANDLE task = nullptr;
  ProAudio() {
    library = LoadLibraryA("avrt.dll");
    using SetFn = HANDLE(WINAPI*)(LPCSTR, LPDWORD);
    auto set = library ? reinterpret_cast<SetFn>(GetProcAddress(library, "AvSetMmThreadCharacteristicsA")) : nullptr;
    DWORD index = 0;
    if (set) task = set("Pro Audio", &index);
    if (!task) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  }
  ~ProAudio() {
    using RevertFn = BOOL(WINAPI*)(HANDLE);
    auto revert = library ? reinterpret_cast<RevertFn>(GetProcAddress(library, "AvRevertMmThreadCharacteristics"))
                          : nullptr;
    if (task && revert) revert(task);
    if (library) FreeLibrary(library);
  }
};

// ----- format conversion

enum class SampleFormat { float32, int16 };

bool formatOf(const WAVEFORMATEX* format, SampleFormat& sampleFormat) {
  WORD tag = format->wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22) {
    // Sub-formats of plain tags are the tag in the base GUID
    // xxxxxxxx-0000-0010-8000-00aa00389b71.
    static const BYTE base[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat;
    bool plain = sub.Data2 == 0 && sub.Data3 == 0x10 && std::memcmp(sub.Data4, base, 8) == 0;
    tag = plain ? (WORD)sub.Data1 : 0;
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT && format->wBitsPerSample == 32) {
    sampleFormat = SampleFormat::float32;
    return true;
  }
  if (tag == WAVE_FORMAT_PCM && format->wBitsPerSample == 16) {
    sampleFormat = SampleFormat::int16;
    return true;
  }
  return false;
}

// Stereo float frames to the device's channels and sample format.
void convert(const float* stereo, uint32_t frames, BYTE* out, int channels, SampleFormat format) {
  for (uint32_t i = 0; i < frames; ++i) {
    float l = stereo[2 * i], r = stereo[2 * i + 1];
    for (int c = 0; c < channels; ++c) {
      float v = channels == 1 ? (l + r) * 0.5f : c == 0 ? l : c == 1 ? r : 0.0f;
      size_t at = (size_t)i * channels + c;
      if (format == SampleFormat::float32)
        reinterpret_cast<float*>(out)[at] = v;
      else
        reinterpret_cast<int16_t*>(out)[at] = (int16_t)(v * 32767.0f);
    }
  }
}

void reportStart(Output& o, int state) {
  std::lock_guard<std::mutex> guard(o.startLock);
  if (o.startState == 0) o.startState = state;
  o.started.notify_all();
}

bool shouldLeave(Output& o) { return !o.running || o.reselect; }

// Nothing for the mixer to do: no voice sounds or fades, no command waits.
// Output thread only (it owns the mixer's voice list).
bool mixerQuiet(const Mixer& mixer) {
  return mixer.active.empty() &&
         mixer.queueHead.load(std::memory_order_acquire) == mixer.queueTail.load(std::memory_order_relaxed);
}

// Counts the frames rendered since the mixer last had something to do.
struct IdleClock {
  uint64_t quietFrames = 0;
  uint64_t limitFrames = 0;
  void reset(uint32_t rate) {
    quietFrames = 0;
    limitFrames = (uint64_t)rate * OUTPUT_IDLE_MS / 1000;
  }
  // After a block: true once the mixer stayed quiet for OUTPUT_IDLE_MS.
  bool idle(const Mixer& mixer, uint32_t frames) {
    quietFrames = mixerQuiet(mixer) ? quietFrames + frames : 0;
    return quietFrames >= limitFrames;
  }
};

// Blocks until the mixer has a command or the thread must leave its device. The
// flag is raised before the queue is looked at, and outputWake pushes before it
// reads the flag, so a command is either seen here or sets the wake event.
void sleepUntilSound(Output& o) {
  o.asleep.store(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  while (!shouldLeave(o) && mixerQuiet(*o.mixer)) WaitForSingleObject(o.wake, INFINITE);
  o.asleep.store(false);
}

// ----- IAudioClient3 (Windows 10 and later): the engine's own period in shared mode

// Initialises `client` for a shared event-driven stream at the smallest period the
// engine allows for `mix`; false when the interface is missing or refuses.
bool initializeLowLatency(IAudioClient* client, const WAVEFORMATEX* mix) {
  IAudioClient3* client3 = nullptr;
  if (FAILED(client->QueryInterface(__uuidof(IAudioClient3), reinterpret_cast<void**>(&client3))) || !client3)
    return false;
  UINT32 defaultPeriod = 0, fundamental = 0, minPeriod = 0, maxPeriod = 0;
  bool ok =
      SUCCEEDED(client3->GetSharedModeEnginePeriod(mix, &defaultPeriod, &fundamental, &minPeriod, &maxPeriod)) &&
      minPeriod > 0 &&
      SUCCEEDED(client3->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, minPeriod, mix, nullptr));
  release(client3);
  return ok;
}

// ----- WASAPI

RunResult runWasapi(Output& o, IMMDeviceEnumerator* enumerator, const std::string& id) {
  IMMDevice* device = nullptr;
  bool followDefault = id.empty();
  if (!followDefault) {
    std::wstring wide = widen(id);
    DWORD state = 0;
    if (FAILED(enumerator->GetDevice(wide.c_str(), &device)) || FAILED(device->GetState(&state)) ||
        state != DEVICE_STATE_ACTIVE) {
      release(device);
      followDefault = true;  // the chosen endpoint is gone: play on the default one
    }
  }
  if (followDefault && FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) return RunResult::failed;
  std::string playing = deviceId(device);
  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  WAVEFORMATEX* mix = nullptr;
  HANDLE event = nullptr;
  RunResult result = RunResult::failed;
  SampleFormat sampleFormat;
  UINT32 bufferFrames = 0;
  std::vector<float> block;
  int sinceCheck = 0;
  IdleClock idle;
  bool opened = false;
  if (SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) &&
      SUCCEEDED(client->GetMixFormat(&mix)) && formatOf(mix, sampleFormat) && mix->nChannels >= 1) {
    opened = initializeLowLatency(client, mix);
    if (!opened) {
      // A client whose low-latency initialisation failed may be left half set up:
      // the classic initialisation gets a fresh one.
      release(client);
      opened = SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                          reinterpret_cast<void**>(&client))) &&
               SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                            WASAPI_BUFFER, 0, mix, nullptr));
    }
  }
  if (!opened || !(event = CreateEventA(nullptr, FALSE, FALSE, nullptr)) || FAILED(client->SetEventHandle(event)) ||
      FAILED(client->GetBufferSize(&bufferFrames)) ||
      FAILED(client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render))))
    goto done;
  o.mixer->rate.store(mix->nSamplesPerSec);
  block.assign(2 * (size_t)bufferFrames, 0.0f);
  o.bufferMs = 1000.0 * bufferFrames / mix->nSamplesPerSec;
  idle.reset(mix->nSamplesPerSec);
  {
    // A silent first buffer: under Wine, sound written before the stream's first
    // periods came out cut by gaps of one period, while sound that follows a
    // silent start plays whole. A sound that woke the output starts one buffer
    // later.
    BYTE* data = nullptr;
    if (FAILED(render->GetBuffer(bufferFrames, &data))) goto done;
    render->ReleaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT);
  }
  if (FAILED(client->Start())) goto done;
  reportStart(o, 1);
  result = RunResult::lost;
  for (;;) {
    HANDLE waits[2] = {event, o.wake};
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, EVENT_TIMEOUT_MS);
    if (shouldLeave(o)) {
      result = o.running ? RunResult::reselect : RunResult::stopped;
      break;
    }
    if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) break;
    UINT32 padding = 0;
    if (FAILED(client->GetCurrentPadding(&padding))) break;
    UINT32 frames = bufferFrames - std::min(padding, bufferFrames);
    if (frames > 0) {
      BYTE* data = nullptr;
      if (FAILED(render->GetBuffer(frames, &data))) break;
      mixerRender(*o.mixer, block.data(), frames);
      convert(block.data(), frames, data, mix->nChannels, sampleFormat);
      if (FAILED(render->ReleaseBuffer(frames, 0))) break;
    }
    if (followDefault && ++sinceCheck >= DEFAULT_CHECK_BLOCKS) {
      sinceCheck = 0;
      if (defaultId(enumerator) != playing) break;  // the system's default changed
    }
    if (idle.idle(*o.mixer, frames)) {
      result = RunResult::idle;  // what is still queued is silence
      break;
    }
  }
  client->Stop();
done:
  release(render);
  release(client);
  release(device);
  if (mix) CoTaskMemFree(mix);
  if (event) CloseHandle(event);
  return result;
}

// ----- waveOut

RunResult runWaveOut(Output& o, UINT waveDevice) {
  const uint32_t rate = 44100;
  const uint32_t blockFrames = rate * WAVE_BLOCK_MS / 1000;
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = rate * 4;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HWAVEOUT wave = nullptr;
  if (!event) return RunResult::failed;
  if (waveOutOpen(&wave, waveDevice, &format, (DWORD_PTR)event, 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    CloseHandle(event);
    return RunResult::failed;
  }
  o.mixer->rate.store(rate);
  o.bufferMs = (double)WAVE_BUFFERS * WAVE_BLOCK_MS;
  std::vector<int16_t> samples(2 * (size_t)blockFrames * WAVE_BUFFERS, 0);
  std::vector<float> block(2 * (size_t)blockFrames);
  WAVEHDR headers[WAVE_BUFFERS] = {};
  for (uint32_t i = 0; i < WAVE_BUFFERS; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(samples.data() + 2 * (size_t)blockFrames * i);
    headers[i].dwBufferLength = blockFrames * 4;
    waveOutPrepareHeader(wave, &headers[i], sizeof(WAVEHDR));
    waveOutWrite(wave, &headers[i], sizeof(WAVEHDR));
  }
  reportStart(o, 1);
  RunResult result = RunResult::lost;
  IdleClock idle;
  idle.reset(rate);
  bool quiet = false;  // the mixer is idle: blocks that come back are not written again
  for (;;) {
    HANDLE waits[2] = {event, o.wake};
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, EVENT_TIMEOUT_MS);
    if (shouldLeave(o)) {
      result = o.running ? RunResult::reselect : RunResult::stopped;
      break;
    }
    if (woke == WAIT_FAILED) break;
    bool wrote = false;
    bool pending = false;
    for (WAVEHDR& header : headers) {
      if (!(header.dwFlags & WHDR_DONE)) {
        pending = true;
        continue;
      }
      if (quiet && mixerQuiet(*o.mixer)) continue;
      quiet = false;
      mixerRender(*o.mixer, block.data(), blockFrames);
      convert(block.data(), blockFrames, reinterpret_cast<BYTE*>(header.lpData), 2, SampleFormat::int16);
      if (waveOutWrite(wave, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) goto end;
      wrote = true;
      pending = true;
      quiet = idle.idle(*o.mixer, blockFrames);
    }
    if (quiet && !pending) {
      result = RunResult::idle;  // every block has played
      break;
    }
    if (woke == WAIT_TIMEOUT && !wrote && !quiet) break;  // the driver stopped calling back
  }
end:
  waveOutReset(wave);
  for (WAVEHDR& header : headers) waveOutUnprepareHeader(wave, &header, sizeof(WAVEHDR));
  waveOutClose(wave);
  CloseHandle(event);
  return result;
}

// Renders into nothing at the pace of real time for a while, so that sounds go on
// and end even while no device plays.
void runSilent(Output& o, std::chrono::milliseconds duration) {
  const uint32_t frames = std::max<uint32_t>(1, o.mixer->rate.load() / 100);
  std::vector<float> block(2 * (size_t)frames);
  auto next = std::chrono::steady_clock::now();
  auto end = next + duration;
  while (!shouldLeave(o) && next < end) {
    mixerRender(*o.mixer, block.data(), frames);
    next += std::chrono::milliseconds(10);
    WaitForSingleObject(o.wake, (DWORD)std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 next - std::chrono::steady_clock::now())
                                                                 .count()));
  }
}

void outputThread(Output& o) {
  ComScope com;
  ProAudio priority;
  IMMDeviceEnumerator* enumerator = createEnumerator();
  bool everOpened = false;
  while (o.running) {
    o.reselect = false;
    std::string id;
    {
      std::lock_guard<std::mutex> guard(o.lock);
      id = o.wanted;
    }
    RunResult result = RunResult::failed;
    bool waveId = id.compare(0, std::strlen(WAVE_PREFIX), WAVE_PREFIX) == 0;
    if (enumerator && !waveId) result = runWasapi(o, enumerator, id);
    if (result == RunResult::failed) {
      UINT device = waveId ? (UINT)std::atoi(id.c_str() + std::strlen(WAVE_PREFIX)) : WAVE_MAPPER;
      result = runWaveOut(o, device);
      if (result == RunResult::failed && device != WAVE_MAPPER) result = runWaveOut(o, WAVE_MAPPER);
    }
    if (result != RunResult::failed) everOpened = true;
    if (result == RunResult::failed && !everOpened) break;  // outputOpen reports the failure
    // With nothing to play there is no time to keep: wait for a sound, then open.
    bool broken = result == RunResult::failed || result == RunResult::lost;
    if (result == RunResult::idle || (broken && mixerQuiet(*o.mixer)))
      sleepUntilSound(o);
    else if (result == RunResult::failed)
      runSilent(o, std::chrono::milliseconds(1000));
    else if (result == RunResult::lost)
      runSilent(o, std::chrono::milliseconds(100));
  }
  release(enumerator);
  o.bufferMs = 0.0;
  reportStart(o, -1);
}
}  // namespace

std::vector<OutputEndpoint> outputEndpoints() {
  std::vector<OutputEndpoint> endpoints;
  ComScope com;
  IMMDeviceEnumerator* enumerator = createEnumerator();
  IMMDeviceCollection* collection = nullptr;
  if (enumerator && SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection))) {
    std::string defaultEndpoint = defaultId(enumerator);
    UINT count = 0;
    collection->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
      IMMDevice* device = nullptr;
      if (FAILED(collection->Item(i, &device))) continue;
      OutputEndpoint endpoint;
      endpoint.id = deviceId(device);
      endpoint.name = friendlyName(device);
      endpoint.isDefault = endpoint.id == defaultEndpoint;
      release(device);
      if (endpoint.id.empty()) continue;
      if (endpoint.isDefault)
        endpoints.insert(endpoints.begin(), endpoint);
      else
        endpoints.push_back(endpoint);
    }
    release(collection);
  } else {
    UINT count = waveOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
      WAVEOUTCAPSA caps = {};
      if (waveOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
      endpoints.push_back({WAVE_PREFIX + std::to_string(i), caps.szPname, i == 0});
    }
  }
  release(enumerator);
  return endpoints;
}

bool outputOpen(Mixer* mixer, const std::string& id) {
  Output& o = output();
  outputClose();
  if (!o.wake) o.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!o.wake) return false;
  {
    std::lock_guard<std::mutex> guard(o.lock);
    o.wanted = id;
    o.mixer = mixer;
  }
  {
    std::lock_guard<std::mutex> guard(o.startLock);
    o.startState = 0;
  }
  o.running = true;
  o.thread = std::thread(outputThread, std::ref(o));
  std::unique_lock<std::mutex> wait(o.startLock);
  o.started.wait(wait, [&] { return o.startState != 0; });
  bool opened = o.startState == 1;
  wait.unlock();
  if (!opened) outputClose();
  return opened;
}

void outputSelect(const std::string& id) {
  Output& o = output();
  {
    std::lock_guard<std::mutex> guard(o.lock);
    o.wanted = id;
  }
  o.reselect = true;
  if (o.wake) SetEvent(o.wake);
}

void outputClose() {
  Output& o = output();
  if (!o.thread.joinable()) return;
  o.running = false;
  SetEvent(o.wake);
  o.thread.join();
  o.mixer = nullptr;
}

void outputWake() {
  Output& o = output();
  // Pairs with the fence in sleepUntilSound: the caller's push is visible before
  // the flag is read.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (o.asleep.load() && o.wake) SetEvent(o.wake);
}

double outputBufferMs() { return output().bufferMs.load(); }
