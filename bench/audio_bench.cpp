// The audio engine's costs: voices mixed in real time per core (resampling,
// ramps and pan in every voice) beside OpenAL Soft rendering the same voices
// through its loopback device with its linear resampler; Ogg Vorbis decoding with
// stb_vorbis beside libvorbis; the time to load a one-second effect.
//
// OpenAL Soft and libvorbis are loaded at run time (Debian's libopenal-dev and
// libvorbis-dev); a benchmark whose library is missing reports it and is skipped.
// Run a build without sanitizers for meaningful numbers:
//   cmake -B build-bench -DCMAKE_BUILD_TYPE=Release -DTOVRA_SANITIZE=OFF
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/audio_workload.h"
#include "sound/engine.h"
#include "sound/mixer.h"
#include "sound/vorbis.h"
#include "tests/unit/sound_fixtures.h"

namespace {
// Google Benchmark cases that compare the engine's mixer with OpenAL Soft and stb_vorbis with
// libvorbis, and that time one effect load. The mixer cases and OpenAlScene both fill their sound
// with benchNoise, and each iteration renders one BLOCK of interleaved stereo floats. Because
// every iteration covers the same number of voice-frames, setCounters can turn the rate into
// voices sustained in real time. OpenAL Soft and libvorbisfile are found through dlopen and bind,
// and any case whose library, device or input is missing is skipped with a reason. An OpenAlScene
// goes through start, render and end, and end also runs after a failed start.
constexpr uint32_t OUTPUT_RATE = BENCH_OUTPUT_RATE;
constexpr uint32_t BLOCK = BENCH_BLOCK;
constexpr uint32_t SOURCE_RATE = BENCH_SOURCE_RATE;
// A sound of the freedesktop theme serves as the long Ogg input; the decode cases are skipped when
// it is absent.
const char* const LONG_OGG = "/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga";

void setCounters(benchmark::State& state, uint32_t voices) {
  // Voice-frames per iteration. As an iteration-invariant rate, realtime_voices tells how many
  // voices one core keeps up with: 1024 voices whose block renders in a quarter of the block's
  // playing time read as 4096. s_per_voice_frame is the inverted rate, the seconds each
  // voice-frame costs.
  double voiceFrames = (double)voices * BLOCK;
  state.counters["realtime_voices"] =
      benchmark::Counter(voiceFrames / OUTPUT_RATE, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["s_per_voice_frame"] = benchmark::Counter(
      voiceFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void mixVoicesOf(benchmark::State& state, bool vectorised) {
  const uint32_t voices = (uint32_t)state.range(0);
  MixerPcm pcm;
  benchNoise(pcm);
  Mixer mixer;
  benchStartVoices(mixer, pcm, voices);
  // Chooses the vector or the scalar loops for every render below.
  mixer.vectorised = vectorised;
  // Two floats per frame, as the output is interleaved stereo.
  std::vector<float> out(2 * BLOCK);
  for (auto _ : state) {
    mixerRender(mixer, out.data(), BLOCK);
    // Keeps the compiler from dropping a render whose output is never read.
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, voices);
}

void mixVoices(benchmark::State& state) { mixVoicesOf(state, true); }
// Each Arg is a voice count, read back through state.range(0).
BENCHMARK(mixVoices)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The scalar loops that the vector ones must match, for their speed-up.
void mixVoicesScalar(benchmark::State& state) { mixVoicesOf(state, false); }
BENCHMARK(mixVoicesScalar)->Arg(1024)->Unit(benchmark::kMicrosecond);

// ----- OpenAL Soft through its loopback device

struct OpenAl {
  void* library = nullptr;
  decltype(&alcGetProcAddress) getProcAddress = nullptr;
  decltype(&alcCreateContext) createContext = nullptr;
  decltype(&alcMakeContextCurrent) makeCurrent = nullptr;
  decltype(&alcDestroyContext) destroyContext = nullptr;
  decltype(&alcCloseDevice) closeDevice = nullptr;
  decltype(&alGenBuffers) genBuffers = nullptr;
  decltype(&alBufferData) bufferData = nullptr;
  decltype(&alGenSources) genSources = nullptr;
  decltype(&alSourcei) sourcei = nullptr;
  decltype(&alSourcef) sourcef = nullptr;
  decltype(&alSource3f) source3f = nullptr;
  decltype(&alSourcePlay) sourcePlay = nullptr;
  decltype(&alGetInteger) getInteger = nullptr;
  decltype(&alGetError) getError = nullptr;
  decltype(&alGetProcAddress) alProcAddress = nullptr;
  LPALCLOOPBACKOPENDEVICESOFT loopbackOpen = nullptr;
  LPALCRENDERSAMPLESSOFT render = nullptr;
  LPALGETSTRINGISOFT getStringi = nullptr;
};

// Casts dlsym's result to the target field's exact function type; a missing symbol leaves the
// field null.
template <typename F>
void bind(void* library, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(library, name));
}

bool loadOpenAl(OpenAl& al) {
  // RTLD_NOW resolves every symbol while loading, so a broken library fails here rather than
  // during a run; RTLD_LOCAL keeps its symbols out of the global namespace.
  al.library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!al.library) return false;
  bind(al.library, al.getProcAddress, "alcGetProcAddress");
  bind(al.library, al.createContext, "alcCreateContext");
  bind(al.library, al.makeCurrent, "alcMakeContextCurrent");
  bind(al.library, al.destroyContext, "alcDestroyContext");
  bind(al.library, al.closeDevice, "alcCloseDevice");
  bind(al.library, al.genBuffers, "alGenBuffers");
  bind(al.library, al.bufferData, "alBufferData");
  bind(al.library, al.genSources, "alGenSources");
  bind(al.library, al.sourcei, "alSourcei");
  bind(al.library, al.sourcef, "alSourcef");
  bind(al.library, al.source3f, "alSource3f");
  bind(al.library, al.sourcePlay, "alSourcePlay");
  bind(al.library, al.getInteger, "alGetInteger");
  bind(al.library, al.getError, "alGetError");
  bind(al.library, al.alProcAddress, "alGetProcAddress");
  // The extension entry points can only be reached through these two lookups, so a library without
  // them counts as not loaded.
  if (!al.getProcAddress || !al.alProcAddress) return false;
  al.loopbackOpen = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(al.getProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  al.render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(al.getProcAddress(nullptr, "alcRenderSamplesSOFT"));
  // The loopback device needs both extension functions.
  return al.loopbackOpen && al.render && al.createContext && al.sourcePlay;
}

// The workload's voices playing in OpenAL Soft's loopback device.
struct OpenAlScene {
  OpenAl* al = nullptr;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  MixerPcm pcm;
  ALuint buffer = 0;
  std::vector<ALuint> sources;
  uint32_t block = 0;
  bool linear = false;
};

// Null when the scene plays, else why it does not.
const char* openAlSceneStart(OpenAlScene& scene, uint32_t voices) {
  // Loaded once per process and shared by every scene; a failed load is remembered, so later cases
  // are skipped without trying again.
  static OpenAl al;
  static bool loaded = loadOpenAl(al);
  if (!loaded) return "OpenAL Soft (libopenal.so.1) is not installed";
  scene.al = &al;
  scene.device = al.loopbackOpen(nullptr);
  // A float stereo loopback at OUTPUT_RATE with room for exactly `voices` mono sources and no
  // stereo ones; the list ends with 0.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, (ALCint)OUTPUT_RATE, ALC_MONO_SOURCES, (ALCint)voices,
                               ALC_STEREO_SOURCES, 0, 0};
  scene.context = scene.device ? al.createContext(scene.device, attributes) : nullptr;
  // The context is made current because the al* calls below act on the current context.
  if (!scene.context || !al.makeCurrent(scene.context)) return "OpenAL Soft's loopback device did not open";
  al.getStringi = reinterpret_cast<LPALGETSTRINGISOFT>(al.alProcAddress("alGetStringiSOFT"));
  ALint linear = -1;
  if (al.getStringi) {
    ALint count = al.getInteger(AL_NUM_RESAMPLERS_SOFT);
    // Finds the index of the resampler named "Linear" among those OpenAL Soft offers; without the
    // extension, or without that name, the default resampler stays.
    for (ALint i = 0; i < count; ++i)
      if (std::strcmp(al.getStringi(AL_RESAMPLER_NAME_SOFT, i), "Linear") == 0) linear = i;
  }
  scene.linear = linear >= 0;
  benchNoise(scene.pcm);
  al.genBuffers(1, &scene.buffer);
  // The size is in bytes, two per sample, so pcm.data must hold 16-bit mono samples to match
  // AL_FORMAT_MONO16.
  al.bufferData(scene.buffer, AL_FORMAT_MONO16, scene.pcm.data.data(), (ALsizei)(scene.pcm.data.size() * 2),
                (ALsizei)SOURCE_RATE);
  scene.sources.assign(voices, 0);
  // Clears any earlier error, so the check after alGenSources sees only its own.
  al.getError();
  al.genSources((ALsizei)voices, scene.sources.data());
  if (al.getError() != AL_NO_ERROR) return "OpenAL Soft refused that many sources";
  for (uint32_t i = 0; i < voices; ++i) {
    ALuint s = scene.sources[i];
    al.sourcei(s, AL_BUFFER, (ALint)scene.buffer);
    al.sourcei(s, AL_LOOPING, AL_TRUE);
    al.sourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
    if (linear >= 0) al.sourcei(s, AL_SOURCE_RESAMPLER_SOFT, linear);
    al.sourcef(s, AL_GAIN, 0.5f);
    al.sourcef(s, AL_PITCH, benchPitch(i, voices));
    float x = benchPan(i, voices);
    // Places the source on the unit circle in front of the listener: z = -sqrt(1 - x²), with the
    // root clamped at 0 so that a rounding past ±1 gives no NaN. For example, x = 0.6 gives z =
    // -0.8.
    al.source3f(s, AL_POSITION, x, 0.0f, -std::sqrt(std::max(0.0f, 1.0f - x * x)));
    al.sourcePlay(s);
  }
  return nullptr;
}

void openAlSceneRender(OpenAlScene& scene, float* out) {
  // Moving gains keep OpenAL's own gain stepping at work, as slides do ours.
  scene.al->sourcef(scene.sources[scene.block % scene.sources.size()], AL_GAIN,
                    0.25f + 0.25f * (float)(scene.block & 1));
  ++scene.block;
  // Renders BLOCK stereo float frames into `out`, which must hold 2 * BLOCK floats.
  scene.al->render(scene.device, out, BLOCK);
}

void openAlSceneEnd(OpenAlScene& scene) {
  // A scene whose library never loaded has nothing to release. Otherwise the context stops being
  // current before it is destroyed, and the device is closed last.
  if (!scene.al) return;
  scene.al->makeCurrent(nullptr);
  if (scene.context) scene.al->destroyContext(scene.context);
  if (scene.device) scene.al->closeDevice(scene.device);
}

void openAlVoices(benchmark::State& state) {
  const uint32_t voices = (uint32_t)state.range(0);
  OpenAlScene scene;
  if (const char* error = openAlSceneStart(scene, voices)) {
    state.SkipWithError(error);
  } else {
    std::vector<float> out(2 * BLOCK);
    for (auto _ : state) {
      openAlSceneRender(scene, out.data());
      benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, voices);
    state.SetLabel(scene.linear ? "linear resampler" : "default resampler");
  }
  // Runs on both paths, so a start that failed part way still releases what it opened.
  openAlSceneEnd(scene);
}
BENCHMARK(openAlVoices)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

// This thread's processor time in seconds: unlike the wall clock, it does not
// count the time that other processes of a shared machine took from us.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Our mixer and OpenAL Soft taking turns block by block on the same workload, so
// that both meet the same load on a shared machine: vs_openal is OpenAL's time
// over ours (our throughput in units of OpenAL's; above 1 we are faster), and
// ns_ours and ns_openal are each one's nanoseconds per voice-frame.
void mixVsOpenAl(benchmark::State& state) {
  const uint32_t voices = (uint32_t)state.range(0);
  OpenAlScene scene;
  if (const char* error = openAlSceneStart(scene, voices)) {
    state.SkipWithError(error);
    openAlSceneEnd(scene);
    return;
  }
  MixerPcm pcm;
  benchNoise(pcm);
  Mixer mixer;
  benchStartVoices(mixer, pcm, voices);
  std::vector<float> out(2 * BLOCK);
  double ours = 0.0, theirs = 0.0;
  for (auto _ : state) {
    // Both renders are timed on this thread's processor clock around the same block, in turns, so
    // a slowdown of the machine falls on both alike.
    const double t0 = threadSeconds();
    mixerRender(mixer, out.data(), BLOCK);
    benchmark::DoNotOptimize(out.data());
    const double t1 = threadSeconds();
    openAlSceneRender(scene, out.data());
    benchmark::DoNotOptimize(out.data());
    const double t2 = threadSeconds();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double voiceFrames = (double)voices * BLOCK * (double)state.iterations();
  // No counters when nothing ran or the clock saw no time, which would divide by zero. A vs_openal
  // of 2 means OpenAL took twice our processor time for the same blocks.
  if (ours > 0.0 && voiceFrames > 0.0) {
    state.counters["vs_openal"] = theirs / ours;
    state.counters["ns_ours"] = ours * 1e9 / voiceFrames;
    state.counters["ns_openal"] = theirs * 1e9 / voiceFrames;
  }
  state.SetLabel(scene.linear ? "linear resampler" : "default resampler");
  openAlSceneEnd(scene);
}
BENCHMARK(mixVsOpenAl)->Arg(1024)->Unit(benchmark::kMicrosecond);

// ----- Ogg Vorbis decoding

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty vector, which the callers treat as not installed.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void setDecodeCounters(benchmark::State& state, double seconds) {
  // Seconds of audio decoded per second of running: 3 s of sound decoded in 10 ms reads as 300.
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void decodeStbVorbis(benchmark::State& state) {
  std::vector<uint8_t> file = readAll(LONG_OGG);
  MixerPcm pcm;
  // One decode before the timed loop checks the file; the loop then repeats the same decode into
  // the same pcm.
  if (file.empty() || !vorbisDecodeMemory(file.data(), file.size(), pcm)) {
    state.SkipWithError("the freedesktop sound theme is not installed");
    return;
  }
  for (auto _ : state) {
    vorbisDecodeMemory(file.data(), file.size(), pcm);
    benchmark::DoNotOptimize(pcm.data.data());
  }
  // pcm.frames / pcm.rate is the sound's length in seconds.
  setDecodeCounters(state, (double)pcm.frames / pcm.rate);
}
BENCHMARK(decodeStbVorbis)->Unit(benchmark::kMillisecond);

struct MemoryFile {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

// fread-like read callback for libvorbisfile. It copies up to size * count bytes from the current
// position, never past the end, and returns whole items, 0 at the end of the vector or when size
// is 0.
size_t memoryRead(void* out, size_t size, size_t count, void* source) {
  MemoryFile& f = *static_cast<MemoryFile*>(source);
  size_t n = std::min(size * count, f.bytes->size() - f.at);
  std::memcpy(out, f.bytes->data() + f.at, n);
  f.at += n;
  return size ? n / size : 0;
}

void decodeLibvorbis(benchmark::State& state) {
  void* library = dlopen("libvorbisfile.so.3", RTLD_NOW | RTLD_LOCAL);
  decltype(&ov_open_callbacks) open = nullptr;
  decltype(&ov_read) read = nullptr;
  decltype(&ov_clear) clear = nullptr;
  decltype(&ov_info) info = nullptr;
  if (library) {
    bind(library, info, "ov_info");
    bind(library, open, "ov_open_callbacks");
    bind(library, read, "ov_read");
    bind(library, clear, "ov_clear");
  }
  std::vector<uint8_t> file = readAll(LONG_OGG);
  if (!open || !read || !clear || !info || file.empty()) {
    state.SkipWithError("libvorbisfile.so.3 or the freedesktop sound theme is missing");
    return;
  }
  std::vector<int16_t> pcm;
  char buffer[8192];
  size_t frames = 0;
  long rate = 1;
  for (auto _ : state) {
    MemoryFile source{&file, 0};
    OggVorbis_File vf;
    // Only the read callback is given: without a seek callback libvorbisfile treats the source as
    // a stream and reads it once from the start.
    ov_callbacks callbacks = {memoryRead, nullptr, nullptr, nullptr};
    if (open(&source, &vf, nullptr, 0, callbacks) != 0) {
      state.SkipWithError("libvorbis did not open the file");
      return;
    }
    // -1 asks for the current bitstream's information.
    rate = info(&vf, -1)->rate;
    pcm.clear();
    int section = 0;
    long n;
    // ov_read is asked for little-endian (0), 16-bit (2), signed (1) samples. It returns a byte
    // count, and its output is appended as int16 values until it returns 0 at the end or a
    // negative error.
    while ((n = read(&vf, buffer, sizeof buffer, 0, 2, 1, &section)) > 0)
      pcm.insert(pcm.end(), reinterpret_cast<int16_t*>(buffer), reinterpret_cast<int16_t*>(buffer + n));
    clear(&vf);
    // Two int16 values make one frame, as in a stereo file.
    frames = pcm.size() / 2;
    benchmark::DoNotOptimize(pcm.data());
  }
  setDecodeCounters(state, (double)frames / (double)rate);
}
BENCHMARK(decodeLibvorbis)->Unit(benchmark::kMillisecond);

// ----- loading an effect

void loadOneSecondEffect(benchmark::State& state) {
  std::string path = soundFixture("tone");  // 1 s, 44100 Hz
  // BASS_Init on the default device (-1) at 44100 Hz. An empty fixture path or a failed init skips
  // the case.
  if (path.empty() || !BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    state.SkipWithError("sox/oggenc missing, or no output");
    return;
  }
  for (auto _ : state) {
    // Each iteration loads and then frees the sample, so it times a whole load; a zero handle ends
    // the loop with an error.
    uint32_t sample = BASS_SampleLoad(0, path.c_str(), 0, 0, 128, 0x20010);
    if (!sample) {
      state.SkipWithError("the effect did not load");
      break;
    }
    BASS_SampleFree(sample);
  }
  // Runs after an error too, since BASS_Init succeeded before the loop.
  BASS_Free();
}
BENCHMARK(loadOneSecondEffect)->Unit(benchmark::kMicrosecond);
}  // namespace
