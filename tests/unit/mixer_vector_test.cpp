// The mixer's vector loops against its scalar ones: the same scene rendered both
// ways must give the same 16-bit output, to one step at most, and the same voice
// reports after every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "sound/mixer.h"

namespace {
constexpr uint32_t RATE = 48000;
// Slot indices of volume, pan and frequency in the per-parameter arrays of a start command and of
// the reports.
constexpr uint32_t VOL = mixerParam(BASS_ATTRIB_VOL);
constexpr uint32_t PAN = mixerParam(BASS_ATTRIB_PAN);
constexpr uint32_t FREQ = mixerParam(BASS_ATTRIB_FREQ);

// Odd lengths, lengths around the sub-block and one past the largest block, so that
// the vector loops meet every kind of remainder.
constexpr uint32_t BLOCKS[] = {1, 7, 63, 64, 65, 333, 480, MIXER_MAX_BLOCK + 1, 127, 5, 1000, 3, 2 * MIXER_MAX_BLOCK + 3};
// Thirteen blocks. Each RingPlan feed array holds one entry per block.
constexpr uint32_t BLOCK_COUNT = (uint32_t)std::size(BLOCKS);

// A linear congruential generator, so a seed gives the same sequence in every render. The top 16
// bits, 0 to 65535, are taken modulo `amplitude`, so samples fall between 0 and amplitude - 1.
void noise(std::vector<int16_t>& out, size_t samples, uint32_t seed, int amplitude) {
  out.resize(samples);
  for (int16_t& s : out) {
    seed = seed * 1664525u + 1013904223u;
    s = (int16_t)((int32_t)(seed >> 16) % amplitude);
  }
}

// Noise sound of `frames` frames, interleaved by channel, from a fixed seed.
MixerPcm pcmOf(int channels, uint32_t frames, uint32_t rate, uint32_t seed) {
  MixerPcm pcm;
  pcm.channels = channels;
  pcm.frames = frames;
  pcm.rate = rate;
  noise(pcm.data, (size_t)frames * channels, seed, 9000);
  return pcm;
}

// The first six values index Scene::pcm. Values from FIRST_RING on, minus FIRST_RING, index
// RING_PLANS and the rings built in each render.
enum Source { MONO, STEREO, MONO_SHORT, STEREO_SHORT, MONO_TINY, STEREO_TINY, RING_MONO, RING_STEREO, RING_STARVED };
constexpr int FIRST_RING = RING_MONO;
constexpr int RINGS = 3;

// A stream: `feed[b]` frames are offered before block b, and the producer finishes
// once `total` frames are in.
struct RingPlan {
  int channels;
  uint32_t rate;
  // Passed to mixerRingInit as the ring's minimum size.
  uint32_t minFrames;
  uint32_t feed[BLOCK_COUNT];
  // Each plan's offers add up to more than its total, for example 9000 + 12 * 2000 = 33000 against
  // 30000. This lets every producer reach its total if the ring accepts what is offered.
  uint32_t total;
};
// The starved one runs dry at block 1 and resumes at block 3.
const RingPlan RING_PLANS[RINGS] = {
    {1, 44100, 16384, {9000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000}, 30000},
    {2, 22050, 16384, {9000, 1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500}, 20000},
    {1, 32000, 1024, {700, 0, 0, 1024, 1024, 1024, 0, 1024, 1024, 1024, 1024, 1024, 1024}, 9000},
};

// Built once and passed to both renders, so the scalar and vector passes read the same source
// data.
struct Scene {
  // The sizes include 2-frame and 1-frame sounds, which loop many times within one block.
  MixerPcm pcm[FIRST_RING] = {pcmOf(1, 20000, 44100, 1), pcmOf(2, 15000, 22050, 2), pcmOf(1, 301, 44100, 3),
                              pcmOf(2, 97, 48000, 4),     pcmOf(1, 2, 44100, 5),     pcmOf(2, 1, 48000, 6)};
  std::vector<int16_t> ringData[RINGS];
  Scene() {
    for (int r = 0; r < RINGS; ++r)
      noise(ringData[r], (size_t)RING_PLANS[r].total * RING_PLANS[r].channels, 100 + r, 9000);
  }
};

struct Voice {
  const char* label;
  Source source;
  // For example, 0.37 on a 44100 Hz source starts it at 16317 Hz.
  float pitch;  // times the source's rate
  float pan, volume;
  bool loop;
  // Starting frame. 19990 on a 20000-frame source reaches the loop point almost at once.
  uint32_t position;
  uint32_t slideParam;  // MIXER_PARAMS for none
  float slideTarget;
  uint32_t slideFrames;
};

const Voice VOICES[] = {
    {"mono at its rate", MONO, 1.0f, 0.0f, 0.8f, false, 0, MIXER_PARAMS, 0, 0},
    {"mono slowed, left", MONO, 0.37f, -0.6f, 0.7f, true, 0, MIXER_PARAMS, 0, 0},
    {"mono sped up, right", MONO, 2.7f, 0.9f, 0.6f, true, 5000, MIXER_PARAMS, 0, 0},
    {"mono far above, looping", MONO, 7.3f, -1.0f, 0.5f, true, 19990, MIXER_PARAMS, 0, 0},
    {"mono volume slide", MONO, 1.13f, 0.3f, 0.2f, true, 0, VOL, 1.4f, 3000},
    {"mono pan sweep", MONO, 0.81f, -1.0f, 0.9f, true, 123, PAN, 1.0f, 9000},
    {"mono pitch slide up", MONO, 0.5f, 0.2f, 0.8f, true, 0, FREQ, 3.0f * 44100, 7000},
    {"mono fades to silence", MONO, 1.01f, -0.2f, 0.9f, true, 0, VOL, 0.0f, 2500},
    {"stereo at its rate", STEREO, 1.0f, 0.0f, 0.8f, false, 0, MIXER_PARAMS, 0, 0},
    {"stereo slowed", STEREO, 0.61f, 0.5f, 0.7f, true, 0, MIXER_PARAMS, 0, 0},
    {"stereo sped up, ends", STEREO, 3.3f, -0.4f, 0.8f, false, 100, MIXER_PARAMS, 0, 0},
    {"stereo pan sweep", STEREO, 1.7f, 1.0f, 0.8f, true, 0, PAN, -1.0f, 4000},
    {"stereo pitch slide down", STEREO, 2.0f, 0.0f, 0.6f, true, 0, FREQ, 0.2f * 22050, 6000},
    {"mono short, ends mid-block", MONO_SHORT, 1.0f, 0.1f, 1.0f, false, 0, MIXER_PARAMS, 0, 0},
    {"mono short, looping", MONO_SHORT, 1.9f, -0.7f, 0.9f, true, 0, MIXER_PARAMS, 0, 0},
    {"stereo short, ends", STEREO_SHORT, 0.77f, 0.4f, 1.0f, false, 0, MIXER_PARAMS, 0, 0},
    {"stereo short, looping fast", STEREO_SHORT, 4.1f, -0.3f, 0.9f, true, 0, MIXER_PARAMS, 0, 0},
    {"mono two frames, looping", MONO_TINY, 0.29f, 0.0f, 1.0f, true, 0, MIXER_PARAMS, 0, 0},
    {"stereo one frame, looping", STEREO_TINY, 0.43f, 0.6f, 1.0f, true, 0, MIXER_PARAMS, 0, 0},
    {"mono stream", RING_MONO, 0.93f, -0.5f, 0.8f, false, 0, MIXER_PARAMS, 0, 0},
    {"stereo stream", RING_STEREO, 1.6f, 0.5f, 0.8f, false, 0, VOL, 0.3f, 5000},
    {"starved stream", RING_STARVED, 1.2f, 0.0f, 0.9f, false, 0, MIXER_PARAMS, 0, 0},
};
constexpr uint32_t VOICE_COUNT = (uint32_t)std::size(VOICES);

// Commands sent to a voice before a block: stops, jumps, new slides, loops undone.
struct Event {
  uint32_t block;
  uint32_t voice;
  MixerCommandType type;
  uint32_t attribute;
  float value;
  uint32_t frames;
};
// `voice` is an index into VOICES, not a mixer voice. For example, the event for 19 slides the pan
// of "mono stream".
const Event EVENTS[] = {
    {3, 0, MIXER_SLIDE, BASS_ATTRIB_PAN, -0.8f, 900},
    {5, 1, MIXER_SET, BASS_ATTRIB_VOL, 0.35f, 0},
    {6, 2, MIXER_STOP, 0, 0, 0},
    {4, 3, MIXER_SLIDE, BASS_ATTRIB_FREQ, 1000.0f, 20000},
    {7, 9, MIXER_SET, BASS_ATTRIB_PAN, -0.9f, 0},
    {6, 11, MIXER_SLIDE, BASS_ATTRIB_VOL, 0.1f, 777},
    {7, 14, MIXER_LOOP, 0, 0, 0},
    {8, 16, MIXER_SET, BASS_ATTRIB_FREQ, 96000.0f, 0},
    {9, 17, MIXER_STOP, 0, 0, 0},
    {5, 19, MIXER_SLIDE, BASS_ATTRIB_PAN, 0.7f, 2500},
};

struct Rendered {
  std::vector<int16_t> out;
  std::vector<std::string> reports;  // the voices' reports after each block
};

// Formats state, position and played count as text, so the two passes' reports can be compared as
// strings.
std::string reportOf(const Mixer& mixer, uint32_t voice) {
  const MixerVoiceReport& r = mixer.reports[voice];
  char text[96];
  std::snprintf(text, sizeof text, "state %u position %llu played %llu", r.state.load(),
                (unsigned long long)r.position.load(), (unsigned long long)r.played.load());
  return text;
}

// Renders the voices in `rows` (voice i playing VOICES[rows[i]]) with the scalar or
// the vector loops.
Rendered render(const Scene& scene, const std::vector<uint32_t>& rows, bool vectorised) {
  // A new mixer and new rings on every call, so both passes start from the same state.
  Mixer mixer;
  mixerInit(mixer, RATE, (uint32_t)rows.size());
  mixer.vectorised = vectorised;
  MixerRing rings[RINGS];
  uint32_t fed[RINGS] = {};
  for (int r = 0; r < RINGS; ++r)
    mixerRingInit(rings[r], RING_PLANS[r].minFrames, RING_PLANS[r].channels, RING_PLANS[r].rate);
  uint32_t serial = 0;
  Rendered result;
  for (uint32_t b = 0; b < BLOCK_COUNT; ++b) {
    for (int r = 0; r < RINGS; ++r) {
      const RingPlan& plan = RING_PLANS[r];
      // Never offers more than the rest of the total. `fed` counts only what the ring accepted, so
      // frames a full ring refused are offered again before a later block.
      uint32_t want = std::min(plan.feed[b], plan.total - fed[r]);
      fed[r] += mixerRingWrite(rings[r], scene.ringData[r].data() + (size_t)fed[r] * plan.channels, want);
      // Once every frame is in, the producer is marked finished.
      if (fed[r] == plan.total) rings[r].finished.store(true);
    }
    for (uint32_t i = 0; i < rows.size(); ++i) {
      const Voice& v = VOICES[rows[i]];
      // Each voice is started once, before the first block, with its pitch applied to the source's
      // rate.
      if (b == 0) {
        MixerCommand c;
        c.type = MIXER_START;
        c.voice = i;
        c.serial = ++serial;
        float rate;
        if (v.source < FIRST_RING) {
          c.setup.pcm = &scene.pcm[v.source];
          rate = (float)c.setup.pcm->rate;
        } else {
          c.setup.ring = &rings[v.source - FIRST_RING];
          rate = (float)c.setup.ring->rate;
        }
        c.setup.position = v.position;
        c.setup.loop = v.loop;
        c.setup.value[VOL] = v.volume;
        c.setup.value[PAN] = v.pan;
        c.setup.value[FREQ] = rate * v.pitch;
        if (v.slideParam < MIXER_PARAMS) {
          c.setup.slideTarget[v.slideParam] = v.slideTarget;
          c.setup.slideFrames[v.slideParam] = v.slideFrames;
          // A stop at silence is asked for only by volume slides that end at 0.
          c.setup.stopAtSilence = v.slideParam == VOL && v.slideTarget == 0.0f;
        }
        EXPECT_TRUE(mixerPush(mixer, c));
      }
      // Events are matched by row, so a row gets the same events whether it plays alone or among
      // all rows.
      for (const Event& e : EVENTS) {
        if (e.block != b || e.voice != rows[i]) continue;
        MixerCommand c;
        c.type = e.type;
        c.voice = i;
        c.serial = ++serial;
        c.attribute = e.attribute;
        c.value = e.value;
        c.frames = e.frames;
        EXPECT_TRUE(mixerPush(mixer, c));
      }
    }
    size_t at = result.out.size();
    result.out.resize(at + 2 * (size_t)BLOCKS[b]);
    // Each block's 16-bit stereo output is appended after the previous blocks.
    mixerRenderS16(mixer, result.out.data() + at, BLOCKS[b]);
    // Every voice's report is recorded after every block, so a divergence in any single block
    // fails the comparison.
    for (uint32_t i = 0; i < rows.size(); ++i) result.reports.push_back(reportOf(mixer, i));
  }
  return result;
}

struct Comparison {
  int largestDifference = 0;
  size_t differing = 0;
  size_t firstDifference = SIZE_MAX;
  int peak = 0;
};

// Expects both outputs to be the same length. Peak is taken from the scalar output only.
Comparison compare(const Rendered& scalar, const Rendered& vector) {
  Comparison c;
  for (size_t i = 0; i < scalar.out.size(); ++i) {
    int d = std::abs((int)scalar.out[i] - (int)vector.out[i]);
    if (d > 0) {
      ++c.differing;
      if (c.firstDifference == SIZE_MAX) c.firstDifference = i;
    }
    c.largestDifference = std::max(c.largestDifference, d);
    c.peak = std::max(c.peak, std::abs((int)scalar.out[i]));
  }
  return c;
}

void expectSame(const Rendered& scalar, const Rendered& vector, const char* label) {
  ASSERT_EQ(scalar.out.size(), vector.out.size());
  Comparison c = compare(scalar, vector);
  std::printf("  %-28s peak %5d  differing samples %6zu  largest difference %d\n", label, c.peak, c.differing,
              c.largestDifference);
  // A silent row would compare nothing.
  EXPECT_GT(c.peak, 100);
  // The two passes may differ by at most one 16-bit step.
  EXPECT_LE(c.largestDifference, 1) << "first at sample " << c.firstDifference << " (frame "
                                    << c.firstDifference / 2 << ")";
  // Reports must match exactly, block by block and voice by voice.
  EXPECT_EQ(scalar.reports, vector.reports);
}
}  // namespace

TEST(MixerVector, RendersAsTheScalarLoopsDo) {
#if !defined(__SSE2__)
  GTEST_SKIP() << "no SSE2 target: both paths are the scalar loops";
#endif
  Scene scene;
  std::vector<uint32_t> all;
  for (uint32_t row = 0; row < VOICE_COUNT; ++row) {
    SCOPED_TRACE(VOICES[row].label);
    // Each row first plays alone as voice 0. Then all rows play together, row i on voice i.
    expectSame(render(scene, {row}, false), render(scene, {row}, true), VOICES[row].label);
    all.push_back(row);
  }
  SCOPED_TRACE("every voice at once");
  expectSame(render(scene, all, false), render(scene, all, true), "every voice at once");
}
