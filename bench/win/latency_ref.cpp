// The shortest path from a line on a socket to a sound at the default output, as a
// yardstick for the client's sound latency (bench/sound_latency.py).
//
//   latency_ref.exe PORT    connects to 127.0.0.1:PORT; each line received plays a
//                           0.3 s tone (1000 Hz) from the start; "quit" ends.
//   latency_ref.exe --probe prints what the default endpoint offers and ends.
//
// WASAPI in shared mode, event-driven, with the smallest buffer the system gives
// (Initialize with a duration of 0). The tone is made once before anything plays;
// the receiving thread only raises a counter that the rendering thread reads at its
// next device event, which is as early as a new sound can enter the buffer.
#include <winsock2.h>
#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <initguid.h>
#include <mmreg.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
// At 48000 Hz the tone lasts 14400 frames; 1000 Hz gives 48 samples per cycle. Its peak is 0.1 of
// full scale.
constexpr double TONE_SECONDS = 0.3;
constexpr double TONE_HZ = 1000.0;
constexpr float TONE_LEVEL = 0.1f;

// The receiver adds one for each line. The render loop takes one per device event and restarts the
// tone from its start.
std::atomic<int> requests{0};
// Set by the receiver on "quit", on a closed connection or on a failed receive. The render loop
// checks it on each turn.
std::atomic<bool> quitting{false};

bool isFloat(const WAVEFORMATEX* format) {
  if (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  // 22 is the size of the extensible part that follows WAVEFORMATEX. A smaller cbSize means
  // SubFormat cannot be read.
  if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE || format->cbSize < 22) return false;
  const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat;
  return sub.Data1 == WAVE_FORMAT_IEEE_FLOAT && format->wBitsPerSample == 32;
}

void receive(SOCKET socket) {
  char buffer[512];
  std::string line;
  for (;;) {
    // A line may span several receives. Its characters build up in `line` until a LF arrives, and
    // CR is dropped.
    int n = recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        if (buffer[i] != '\r') line += buffer[i];
        continue;
      }
      if (line == "quit") {
        quitting = true;
        return;
      }
      // Any line other than "quit" counts, including an empty one.
      requests.fetch_add(1);
      line.clear();
    }
  }
  quitting = true;
}

// What IAudioClient3 and the device period say for the mix format.
void probe(IMMDevice* device) {
  IAudioClient* client = nullptr;
  WAVEFORMATEX* mix = nullptr;
  if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) ||
      FAILED(client->GetMixFormat(&mix))) {
    std::printf("probe no_client\n");
    return;
  }
  std::printf("probe mix_format tag=%u channels=%u rate=%lu bits=%u float=%d\n", mix->wFormatTag, mix->nChannels,
              (unsigned long)mix->nSamplesPerSec, mix->wBitsPerSample, isFloat(mix) ? 1 : 0);
  REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
  HRESULT hr = client->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
  std::printf("probe device_period hr=0x%08lx default_100ns=%lld minimum_100ns=%lld\n", (unsigned long)hr,
              (long long)defaultPeriod, (long long)minimumPeriod);
  IAudioClient3* client3 = nullptr;
  hr = client->QueryInterface(__uuidof(IAudioClient3), reinterpret_cast<void**>(&client3));
  std::printf("probe iaudioclient3 query hr=0x%08lx\n", (unsigned long)hr);
  if (SUCCEEDED(hr) && client3) {
    UINT32 def = 0, fundamental = 0, minimum = 0, maximum = 0;
    hr = client3->GetSharedModeEnginePeriod(mix, &def, &fundamental, &minimum, &maximum);
    std::printf("probe engine_period hr=0x%08lx default=%u fundamental=%u min=%u max=%u (frames)\n",
                (unsigned long)hr, def, fundamental, minimum, maximum);
    if (SUCCEEDED(hr)) {
      // The stream is initialised with the smallest engine period the device reports.
      hr = client3->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, minimum, mix, nullptr);
      UINT32 buffer = 0;
      if (SUCCEEDED(hr)) client3->GetBufferSize(&buffer);
      std::printf("probe initialize_shared_stream hr=0x%08lx buffer=%u frames\n", (unsigned long)hr, buffer);
      WAVEFORMATEX* current = nullptr;
      UINT32 period = 0;
      hr = client3->GetCurrentSharedModeEnginePeriod(&current, &period);
      std::printf("probe current_engine_period hr=0x%08lx period=%u frames\n", (unsigned long)hr, period);
      if (current) CoTaskMemFree(current);
    }
    client3->Release();
  }
  // An audio client can be initialised only once, and client3 shares the initialised object. A new
  // client is activated for the plain Initialize.
  client->Release();
  // The buffer that the plain initialisation gives with a duration of 0.
  if (SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)))) {
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, mix, nullptr);
    UINT32 buffer = 0;
    if (SUCCEEDED(hr)) client->GetBufferSize(&buffer);
    std::printf("probe initialize hr=0x%08lx buffer=%u frames\n", (unsigned long)hr, buffer);
    client->Release();
  }
  // mix is freed last because both initialisations above read it.
  CoTaskMemFree(mix);
}

int play(IMMDevice* device, SOCKET socket) {
  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  WAVEFORMATEX* mix = nullptr;
  // An auto-reset event: each wait consumes one signal from the audio engine.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  UINT32 bufferFrames = 0;
  if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) ||
      FAILED(client->GetMixFormat(&mix)) ||
      FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, mix, nullptr)) ||
      FAILED(client->SetEventHandle(event)) || FAILED(client->GetBufferSize(&bufferFrames)) ||
      FAILED(client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render)))) {
    std::printf("error: cannot open the default output\n");
    return 1;
  }
  const bool floats = isFloat(mix);
  // Only 32-bit float or 16-bit samples are written. Any other mix format ends with 1.
  if (!floats && mix->wBitsPerSample != 16) {
    std::printf("error: unsupported mix format\n");
    return 1;
  }
  const int channels = mix->nChannels;
  const uint32_t toneFrames = (uint32_t)(TONE_SECONDS * mix->nSamplesPerSec);
  std::vector<float> tone(toneFrames);
  for (uint32_t i = 0; i < toneFrames; ++i)
    tone[i] = TONE_LEVEL * (float)std::sin(2.0 * M_PI * TONE_HZ * i / mix->nSamplesPerSec);
  // position equal to toneFrames means silence until a request sets it back to 0.
  uint32_t position = toneFrames;  // past the end: silence
  client->Start();
  // The ready line is flushed at once so a reader on a pipe sees it before any line is sent. The
  // receiver starts only after this.
  std::printf("ready buffer=%u frames rate=%lu\n", bufferFrames, (unsigned long)mix->nSamplesPerSec);
  std::fflush(stdout);
  std::thread receiver(receive, socket);
  while (!quitting) {
    // The 1 s timeout lets the loop check quitting again when no device event comes.
    if (WaitForSingleObject(event, 1000) != WAIT_OBJECT_0) continue;
    if (requests.load() > 0) {
      requests.fetch_sub(1);
      position = 0;
    }
    UINT32 padding = 0;
    client->GetCurrentPadding(&padding);
    // Every event fills all free space: with a 480-frame buffer and 300 frames of padding, 180
    // frames are written.
    UINT32 frames = bufferFrames - padding;
    BYTE* data = nullptr;
    if (frames == 0 || FAILED(render->GetBuffer(frames, &data))) continue;
    for (UINT32 i = 0; i < frames; ++i) {
      // One mono sample goes to every channel, interleaved at i * channels + c.
      float v = position < toneFrames ? tone[position++] : 0.0f;
      for (int c = 0; c < channels; ++c) {
        size_t at = (size_t)i * channels + c;
        if (floats)
          reinterpret_cast<float*>(data)[at] = v;
        else
          reinterpret_cast<int16_t*>(data)[at] = (int16_t)(v * 32767.0f);
      }
    }
    render->ReleaseBuffer(frames, 0);
  }
  client->Stop();
  // The socket is shut down and closed before the join, so a receiver still inside recv returns.
  shutdown(socket, SD_BOTH);
  closesocket(socket);
  receiver.join();
  render->Release();
  client->Release();
  CoTaskMemFree(mix);
  CloseHandle(event);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // Without an argument, the usage line is printed and the program returns 2.
  if (argc < 2) {
    std::printf("usage: latency_ref.exe PORT | --probe\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDevice* device = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&enumerator))) ||
      FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) {
    std::printf("error: no default output\n");
    return 1;
  }
  // --probe is handled before Winsock is started, since it needs only the device.
  if (std::strcmp(argv[1], "--probe") == 0) {
    probe(device);
    return 0;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // The port goes through atoi, so text that is not a number gives port 0 and the connect fails.
  address.sin_port = htons((u_short)std::atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::printf("error: cannot connect to port %s\n", argv[1]);
    return 1;
  }
  BOOL noDelay = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  int code = play(device, socket);
  device->Release();
  enumerator->Release();
  return code;
}
