// The audio engine measured as the shipped 32-bit program runs it (under Wine
// here): voices mixed per core with resampling, ramps and pan, Ogg Vorbis decoding
// speed, the time to load a one-second effect, and the output buffer of the real
// output. Prints one "name value unit" line per measure.
//
//   wine audio_bench_win.exe [long.ogg [one-second.ogg]]   every measure
//   wine audio_bench_win.exe --output                       the output buffer only
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/audio_workload.h"
#include "sound/engine.h"
#include "sound/mixer.h"
#include "sound/vorbis.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr uint32_t OUTPUT_RATE = BENCH_OUTPUT_RATE;
constexpr uint32_t BLOCK = BENCH_BLOCK;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's processor time in seconds (winpthreads reads it with
// GetThreadTimes): on a shared machine it leaves out the time other processes took,
// as the native benchmarks' figures do, so that the two compare.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

std::vector<uint8_t> readFile(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// The scalar loops print under mix_scalar_..., for the vector loops' speed-up.
void mixVoices(uint32_t voices, bool vectorised) {
  MixerPcm pcm;
  benchNoise(pcm);
  Mixer mixer;
  benchStartVoices(mixer, pcm, voices);
  mixer.vectorised = vectorised;
  const char* name = vectorised ? "mix" : "mix_scalar";
  std::vector<float> out(2 * BLOCK);
  uint32_t blocks = std::max<uint32_t>(20, (uint32_t)(200000000ull / ((uint64_t)voices * BLOCK)));
  mixerRender(mixer, out.data(), BLOCK);
  Clock::time_point start = Clock::now();
  double cpuStart = threadSeconds();
  for (uint32_t b = 0; b < blocks; ++b) mixerRender(mixer, out.data(), BLOCK);
  double seconds = secondsSince(start);
  double cpuSeconds = threadSeconds() - cpuStart;
  double voiceFrames = (double)voices * BLOCK * blocks;
  std::printf("%s_%u_voices_ns_per_voice_frame %.3f ns\n", name, voices, seconds * 1e9 / voiceFrames);
  std::printf("%s_%u_voices_cpu_ns_per_voice_frame %.3f ns\n", name, voices, cpuSeconds * 1e9 / voiceFrames);
  std::printf("%s_%u_voices_realtime_voices %.0f voices\n", name, voices, voiceFrames / OUTPUT_RATE / seconds);
}

void decode(const char* path) {
  std::vector<uint8_t> file = readFile(path);
  MixerPcm pcm;
  if (file.empty() || !vorbisDecodeMemory(file.data(), file.size(), pcm)) {
    std::printf("decode_skipped 0 (cannot read %s)\n", path);
    return;
  }
  int repeats = 20;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < repeats; ++i) vorbisDecodeMemory(file.data(), file.size(), pcm);
  double seconds = secondsSince(start);
  std::printf("decode_stb_vorbis_speed %.1f x_realtime\n", repeats * (double)pcm.frames / pcm.rate / seconds);
}

void loadEffect(const char* path) {
  int repeats = 50;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    uint32_t sample = BASS_SampleLoad(0, path, 0, 0, 128, 0x20010);
    if (!sample) {
      std::printf("load_skipped 0 (cannot load %s)\n", path);
      return;
    }
    BASS_SampleFree(sample);
  }
  std::printf("load_one_second_effect %.3f ms\n", secondsSince(start) * 1000.0 / repeats);
}
}  // namespace

int main(int argc, char** argv) {
  bool outputOnly = argc > 1 && std::strcmp(argv[1], "--output") == 0;
  if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    std::printf("output_open_failed 1 flag\n");
    return 1;
  }
  // Let the output thread open the device and settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("output_buffer %.1f ms\n", engineOutputBufferMs());
  if (!outputOnly) {
    for (uint32_t voices : {64u, 1024u, 4096u}) mixVoices(voices, true);
    mixVoices(1024, false);
    if (argc > 1) decode(argv[1]);
    if (argc > 2) loadEffect(argv[2]);
  }
  BASS_Free();
  return 0;
}
