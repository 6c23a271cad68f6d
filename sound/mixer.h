// The software mixer: a pure function of its voices that renders stereo float
// blocks. Any thread may hand it commands (one at a time, see mixerPush); the
// rendering thread applies them at the start of each block and publishes what it
// did in per-voice reports. Rendering takes no lock and allocates nothing.
//
// Pan law: balance. The near side keeps full level and the far side falls off
// linearly (pan -0.5 plays the right channel at half level). A centred sound thus
// plays exactly as an unpanned one, so the levels that servers tuned for centred
// sounds keep their meaning, and a stereo source keeps both of its channels at
// centre instead of being dimmed by 3 dB as a constant-power law would.
#pragma once
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "sound/bass.h"

// Every start and stop is spread over this many milliseconds, and the gains follow
// a change of volume or pan no faster than a full swing in that time, so that no
// change is heard as a click.
constexpr uint32_t MIXER_RAMP_MS = 5;
// Gains are recomputed every this many frames and interpolated in between.
constexpr uint32_t MIXER_SUBBLOCK = 64;
// Largest block rendered in one pass; larger requests are cut into such blocks.
constexpr uint32_t MIXER_MAX_BLOCK = 2048;
// Frequencies are kept within this range (Hz).
constexpr float MIXER_MIN_FREQ = 100.0f;
constexpr float MIXER_MAX_FREQ = 1000000.0f;
// Volumes above 1 amplify, up to this factor.
constexpr float MIXER_MAX_VOLUME = 16.0f;

// Decoded sound, 16-bit interleaved, 1 or 2 channels. Never changed once a voice
// plays it; whoever owns it frees it only after the voices that used it report idle.
struct MixerPcm {
  std::vector<int16_t> data;
  int channels = 1;
  uint32_t frames = 0;
  uint32_t rate = 44100;
};

// Decoded frames of a stream on their way from a decoder (the one producer) to the
// mixer (the one consumer). The slot after the last holds a copy of frame 0 so that
// interpolation across the wrap reads contiguous memory.
struct MixerRing {
  std::vector<int16_t> data;  // (capacity + 1) frames
  uint32_t capacity = 0;      // frames, a power of two
  int channels = 2;
  uint32_t rate = 44100;
  std::atomic<uint64_t> written{0};   // written by the producer, read by the mixer
  std::atomic<uint64_t> read{0};      // written by the mixer, read by the producer
  std::atomic<bool> finished{false};  // set by the producer after its last frame
};

// Sizes the ring for at least `minFrames` frames.
void mixerRingInit(MixerRing& ring, uint32_t minFrames, int channels, uint32_t rate);
// Frames the producer may write now.
uint32_t mixerRingSpace(const MixerRing& ring);
// Frames waiting to be played.
uint32_t mixerRingFill(const MixerRing& ring);
// Producer side: copies up to `count` interleaved frames; returns how many fit.
uint32_t mixerRingWrite(MixerRing& ring, const int16_t* frames, uint32_t count);

// A voice's parameters are the library's attributes, held in the arrays below at
// their index in this table (mixerParam).
constexpr uint32_t MIXER_ATTRIBUTES[] = {BASS_ATTRIB_VOL, BASS_ATTRIB_PAN, BASS_ATTRIB_FREQ};
constexpr uint32_t MIXER_PARAMS = (uint32_t)std::size(MIXER_ATTRIBUTES);
// MIXER_PARAMS for a number that is none of them.
constexpr uint32_t mixerParam(uint32_t attribute) {
  for (uint32_t p = 0; p < MIXER_PARAMS; ++p)
    if (MIXER_ATTRIBUTES[p] == attribute) return p;
  return MIXER_PARAMS;
}

enum MixerState : uint32_t { MIXER_IDLE = 0, MIXER_PLAYING = 1, MIXER_STALLED = 2 };

// Everything a voice starts with. A slide with `slideFrames` 0 is no slide.
struct MixerVoiceSetup {
  const MixerPcm* pcm = nullptr;  // either a decoded sound...
  MixerRing* ring = nullptr;      // ...or a stream
  uint64_t position = 0;          // first frame of `pcm` to play
  float value[MIXER_PARAMS] = {1.0f, 0.0f, 44100.0f};
  float slideTarget[MIXER_PARAMS] = {};
  uint32_t slideFrames[MIXER_PARAMS] = {};
  bool loop = false;
  // A volume slide reaching 0 stops the voice.
  bool stopAtSilence = false;
};

enum MixerCommandType : uint8_t {
  MIXER_START,  // setup
  MIXER_SET,    // attribute, value
  MIXER_SLIDE,  // attribute, value, frames (with stopAtSilence for the volume)
  MIXER_LOOP,   // flag
  MIXER_STOP,   // fades out, then idle
};

struct MixerCommand {
  MixerCommandType type = MIXER_START;
  uint32_t attribute = BASS_ATTRIB_VOL;
  bool flag = false;
  uint32_t voice = 0;
  uint32_t serial = 0;  // echoed in the voice's report once applied
  float value = 0.0f;
  uint32_t frames = 0;
  MixerVoiceSetup setup;
};

// What the mixer last did with a voice. Written by the rendering thread at the end
// of each block (serial last, with release), read by any thread.
struct MixerVoiceReport {
  std::atomic<uint32_t> serial{0};
  std::atomic<uint32_t> state{MIXER_IDLE};
  std::atomic<float> value[MIXER_PARAMS] = {};
  std::atomic<uint64_t> played{0};    // output frames since the voice started
  std::atomic<uint64_t> position{0};  // frame of the source now playing
};

struct MixerRamp {
  float value = 0.0f;
  float target = 0.0f;
  float step = 0.0f;
  uint32_t left = 0;
};

// One voice, owned by the rendering thread.
struct MixerVoice {
  MixerState state = MIXER_IDLE;
  const MixerPcm* pcm = nullptr;
  MixerRing* ring = nullptr;
  uint64_t pos = 0;  // 32.32 fixed point: in `pcm`, or from the ring's read frame
  MixerRamp param[MIXER_PARAMS];
  MixerRamp envelope;
  float gainL = 0.0f;
  float gainR = 0.0f;
  bool loop = false;
  bool stopAtSilence = false;
  bool stopping = false;     // fading out towards idle
  bool stalling = false;     // fading out towards stalled (stream underrun)
  uint32_t endFade = 0;      // frames of fade-out before the end of the source
  uint32_t serial = 0;
  uint64_t played = 0;
};

struct Mixer {
  // Output rate; set before rendering, changed only by the rendering thread.
  std::atomic<uint32_t> rate{48000};
  std::vector<MixerVoice> voices;                // rendering thread
  std::unique_ptr<MixerVoiceReport[]> reports;   // see MixerVoiceReport
  uint32_t voiceCount = 0;
  std::vector<uint32_t> active;                  // rendering thread: voices not idle
  std::vector<float> accumulator;                // rendering thread
  std::vector<MixerCommand> queue;               // single-producer single-consumer
  std::atomic<uint32_t> queueHead{0};            // written by the producer
  std::atomic<uint32_t> queueTail{0};            // written by the rendering thread
  std::atomic<uint64_t> framesRendered{0};       // written by the rendering thread
  // Rendering thread: the SSE2 loops when true (where the compiler targets SSE2),
  // else the scalar ones, which give the same output and serve as their reference.
  bool vectorised = true;
};

void mixerInit(Mixer& mixer, uint32_t rate, uint32_t voices, uint32_t queueCapacity = 4096);
// Queues a command; false when the queue is full. Callers serialise their pushes.
bool mixerPush(Mixer& mixer, const MixerCommand& command);
// Renders `frames` stereo frames into `out`, each sample clamped to -1..1.
void mixerRender(Mixer& mixer, float* out, uint32_t frames);
// The same, as 16-bit samples.
void mixerRenderS16(Mixer& mixer, int16_t* out, uint32_t frames);
// Output frames of a duration in milliseconds at the mixer's rate.
uint32_t mixerFramesOf(const Mixer& mixer, double milliseconds);
