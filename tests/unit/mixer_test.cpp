// The mixer rendered into buffers: levels, pan, pitch, slides, loops, streams and
// the absence of clicks.
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {
constexpr uint32_t RATE = 48000;
// Length of one level ramp in output frames. Integer division drops any fraction. The tests skip
// this many frames around each change, or bound the slope by it.
constexpr uint32_t RAMP = RATE * MIXER_RAMP_MS / 1000;

// Builds a sound that holds the same sample on every frame, interleaved left then right for two
// channels. For one channel, `right` is ignored and only `left` is stored.
std::unique_ptr<MixerPcm> constantPcm(int16_t left, int16_t right, uint32_t frames, int channels, uint32_t rate) {
  auto pcm = std::make_unique<MixerPcm>();
  pcm->channels = channels;
  pcm->rate = rate;
  pcm->frames = frames;
  for (uint32_t i = 0; i < frames; ++i) {
    pcm->data.push_back(left);
    if (channels == 2) pcm->data.push_back(right);
  }
  return pcm;
}

// Builds a mono sine of `hz` at `rate`, scaled so that amplitude 1 would reach 32767, and rounded
// with lrint. With the default 0.5, its peak renders near 0.5.
std::unique_ptr<MixerPcm> sinePcm(double hz, uint32_t frames, uint32_t rate, double amplitude = 0.5) {
  auto pcm = std::make_unique<MixerPcm>();
  pcm->channels = 1;
  pcm->rate = rate;
  pcm->frames = frames;
  for (uint32_t i = 0; i < frames; ++i)
    pcm->data.push_back((int16_t)std::lrint(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / rate)));
  return pcm;
}

// Test harness that owns one 48 kHz mixer. Each helper builds one command and queues it, and
// render takes the queued commands while it produces output.
struct Rig {
  Mixer mixer;
  // Counter stamped onto each queued command: the first command carries serial 1 and each later
  // one the next number.
  uint32_t serial = 0;
  Rig(uint32_t voices = 8) { mixerInit(mixer, RATE, voices); }

  // ASSERT_TRUE is allowed here because the function returns void. A refused push ends the calling
  // test.
  void push(MixerCommand c) {
    c.serial = ++serial;
    ASSERT_TRUE(mixerPush(mixer, c));
  }
  // A `freq` of zero means the sound's own rate, so the sound plays unpitched. A nonzero `freq`
  // sets the playback rate directly.
  void start(uint32_t voice, const MixerPcm* pcm, float volume, float pan, bool loop = false, float freq = 0) {
    MixerCommand c;
    c.type = MIXER_START;
    c.voice = voice;
    c.setup.pcm = pcm;
    c.setup.value[mixerParam(BASS_ATTRIB_VOL)] = volume;
    c.setup.value[mixerParam(BASS_ATTRIB_PAN)] = pan;
    c.setup.value[mixerParam(BASS_ATTRIB_FREQ)] = freq ? freq : (float)pcm->rate;
    c.setup.loop = loop;
    push(c);
  }
  // Plays a stream from `ring` at the ring's own rate. Pan is left at the command's default.
  void startRing(uint32_t voice, MixerRing* ring, float volume) {
    MixerCommand c;
    c.type = MIXER_START;
    c.voice = voice;
    c.setup.ring = ring;
    c.setup.value[mixerParam(BASS_ATTRIB_VOL)] = volume;
    c.setup.value[mixerParam(BASS_ATTRIB_FREQ)] = (float)ring->rate;
    push(c);
  }
  void set(uint32_t voice, uint32_t attribute, float value) {
    MixerCommand c;
    c.type = MIXER_SET;
    c.voice = voice;
    c.attribute = attribute;
    c.value = value;
    push(c);
  }
  void slide(uint32_t voice, uint32_t attribute, float value, uint32_t frames, bool stopAtSilence = false) {
    MixerCommand c;
    c.type = MIXER_SLIDE;
    c.voice = voice;
    c.attribute = attribute;
    c.value = value;
    c.frames = frames;
    c.flag = stopAtSilence;
    push(c);
  }
  void stop(uint32_t voice) {
    MixerCommand c;
    c.type = MIXER_STOP;
    c.voice = voice;
    push(c);
  }
  // Renders `frames` frames as interleaved stereo floats, in calls of at most `block` frames. For
  // example, 1000 frames at block 480 are rendered as 480, 480 and 40. Frame k's left sample is at
  // index 2k and its right sample at 2k+1.
  std::vector<float> render(uint32_t frames, uint32_t block = 480) {
    std::vector<float> out(2 * (size_t)frames);
    for (uint32_t done = 0; done < frames;) {
      uint32_t n = std::min(block, frames - done);
      mixerRender(mixer, out.data() + 2 * (size_t)done, n);
      done += n;
    }
    return out;
  }
  // Reads the state the mixer last reported for `voice`.
  uint32_t state(uint32_t voice) { return mixer.reports[voice].state.load(); }
};

// Largest difference between two successive samples of one side.
float largestStep(const std::vector<float>& out, float previousLeft = 0, float previousRight = 0) {
  // Starts from the given previous values, silence by default, so a jump away from zero on the
  // first frame counts as a step.
  float largest = 0;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    float step = std::max(std::fabs(out[i] - previousLeft), std::fabs(out[i + 1] - previousRight));
    largest = std::max(largest, step);
    previousLeft = out[i];
    previousRight = out[i + 1];
  }
  return largest;
}

// Frequency of the left side from its rising zero crossings.
double measuredFrequency(const std::vector<float>& out, uint32_t rate) {
  // Counts frames where the left side goes from negative to non-negative. With n crossings
  // spanning last - first frames there are n - 1 periods. For example, 101 crossings over 10880
  // frames at 48000 give 100 * 48000 / 10880 ≈ 441.2 Hz.
  int first = -1, last = -1, crossings = 0;
  for (size_t i = 2; i < out.size(); i += 2) {
    if (out[i - 2] < 0 && out[i] >= 0) {
      if (first < 0) first = (int)(i / 2);
      last = (int)(i / 2);
      ++crossings;
    }
  }
  // Fewer than two crossings hold no whole period, and this is reported as 0.
  if (crossings < 2) return 0;
  return (double)(crossings - 1) * rate / (double)(last - first);
}
}  // namespace

// Samples are scaled by 1/32768, so 16384 renders as 0.5. Pan acts as balance: the side away from
// the pan is scaled by 1 - |pan| and the other side keeps full level. For example, pan 0.5 leaves
// right at 0.5 and left at 0.25, and a stereo source's sides are never mixed into each other.
TEST(Mixer, SteadyLevelsFollowVolumeAndBalancePan) {
  struct Case {
    const char* label;
    int channels;
    int16_t left, right;
    float volume, pan;
    float expectLeft, expectRight;
  } cases[] = {
      {"mono centred", 1, 16384, 0, 1.0f, 0.0f, 0.5f, 0.5f},
      {"mono half volume full left", 1, 16384, 0, 0.5f, -1.0f, 0.25f, 0.0f},
      {"mono full right", 1, 16384, 0, 1.0f, 1.0f, 0.0f, 0.5f},
      {"mono half right", 1, 16384, 0, 1.0f, 0.5f, 0.25f, 0.5f},
      {"mono quarter volume half left", 1, 16384, 0, 0.25f, -0.5f, 0.125f, 0.0625f},
      {"stereo centred keeps both sides", 2, 16384, -8192, 1.0f, 0.0f, 0.5f, -0.25f},
      {"stereo balance left dims the right side", 2, 16384, -8192, 1.0f, -0.5f, 0.5f, -0.125f},
      {"pan beyond the range is clamped", 1, 16384, 0, 1.0f, -3.0f, 0.5f, 0.0f},
      {"volume above 1 amplifies", 1, 8192, 0, 2.0f, 0.0f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    auto pcm = constantPcm(c.left, c.right, RATE, c.channels, RATE);
    rig.start(0, pcm.get(), c.volume, c.pan);
    std::vector<float> out = rig.render(RATE / 2);
    // Levels are checked only past the start ramp plus a margin, in mid-sound, and on the last
    // rendered frame.
    for (size_t frame : {(size_t)RAMP + 64, (size_t)RATE / 4, (size_t)RATE / 2 - 1}) {
      EXPECT_NEAR(out[2 * frame], c.expectLeft, 1e-4) << "frame " << frame;
      EXPECT_NEAR(out[2 * frame + 1], c.expectRight, 1e-4) << "frame " << frame;
    }
  }
}

// The source is a 441 Hz sine recorded at 44100 Hz, so playing it at rate f should give 441 * f /
// 44100 Hz. This is measured on the 48 kHz output within 0.2 percent.
TEST(Mixer, FrequencyOfTwiceTheRatePlaysAnOctaveUp) {
  struct Case {
    const char* label;
    float frequency;
    double expect;
  } cases[] = {
      {"own rate", 44100.0f, 441.0},
      {"an octave up", 88200.0f, 882.0},
      {"an octave down", 22050.0f, 220.5},
  };
  auto pcm = sinePcm(441.0, 44100, 44100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    // Looped so that the one-second sound never ends during the half second rendered.
    rig.start(0, pcm.get(), 1.0f, 0.0f, true, c.frequency);
    std::vector<float> out = rig.render(RATE / 2);
    EXPECT_NEAR(measuredFrequency(out, RATE), c.expect, c.expect * 0.002);
  }
}

TEST(Mixer, FrequencyChangeWhilePlayingTakesEffectAtTheNextBlock) {
  auto pcm = sinePcm(441.0, 44100, 44100);
  Rig rig;
  rig.start(0, pcm.get(), 1.0f, 0.0f, true);
  // The first 4800 frames are rendered and discarded, so the change arrives while the voice is
  // playing.
  rig.render(4800);
  rig.set(0, BASS_ATTRIB_FREQ, 88200.0f);
  // Doubling the rate doubles the pitch from 441 to 882 Hz.
  EXPECT_NEAR(measuredFrequency(rig.render(RATE / 2), RATE), 882.0, 2.0);
}

TEST(Mixer, TwoSecondVolumeSlideFadesToSilence) {
  // 32767 renders as 32767/32768, just under 1.0.
  auto pcm = constantPcm(32767, 0, 1000, 1, RATE);
  Rig rig;
  rig.start(0, pcm.get(), 1.0f, 0.0f, true);
  rig.render(RATE / 10);
  // Slides from 1.0 to 0 over 2 * RATE frames, two seconds. Being linear, it is at 0.5 after one
  // second and at 0.25 after one and a half.
  rig.slide(0, BASS_ATTRIB_VOL, 0.0f, 2 * RATE);
  std::vector<float> out = rig.render(3 * RATE);
  // Indices are doubled frame numbers, so out[2 * RATE] is frame RATE, one second into the slide.
  EXPECT_NEAR(out[0], 1.0f, 1e-3);
  EXPECT_NEAR(out[2 * RATE], 0.5f, 0.01);  // halfway
  EXPECT_NEAR(out[2 * (RATE * 3 / 2)], 0.25f, 0.01);
  // From one sub-block past the slide's end, the left side must be exactly zero. This lets the
  // slide finish up to one sub-block late.
  for (size_t frame = 2 * RATE + MIXER_SUBBLOCK; frame < 3 * RATE; ++frame) ASSERT_EQ(out[2 * frame], 0.0f);
  // The loop goes on silently, as the slide only changed the volume.
  EXPECT_EQ(rig.state(0), MIXER_PLAYING);
  EXPECT_NEAR(rig.mixer.reports[0].value[mixerParam(BASS_ATTRIB_VOL)].load(), 0.0f, 1e-6);
}

TEST(Mixer, VolumeSlideThatStopsAtSilenceEndsTheVoice) {
  auto pcm = constantPcm(32767, 0, 1000, 1, RATE);
  Rig rig;
  rig.start(0, pcm.get(), 1.0f, 0.0f, true);
  // With stopAtSilence set, the voice should stop once the half-second slide reaches zero, even
  // though the sound loops.
  rig.slide(0, BASS_ATTRIB_VOL, 0.0f, RATE / 2, true);
  rig.render(RATE / 4);
  EXPECT_EQ(rig.state(0), MIXER_PLAYING);
  // The extra 960 frames, two render blocks, leave room for the end to be reached and reported.
  rig.render(RATE / 4 + 960);
  EXPECT_EQ(rig.state(0), MIXER_IDLE);
}

TEST(Mixer, PanAndFrequencySlidesMoveLinearly) {
  auto pcm = sinePcm(441.0, 44100, 44100);
  Rig rig;
  auto dc = constantPcm(16384, 0, 1000, 1, RATE);
  rig.start(0, dc.get(), 1.0f, -1.0f, true);
  // Two ramps let the starting pan of -1 settle before the slide begins.
  rig.render(RAMP * 2);
  // Slides pan from -1 to 1 over RATE frames, passing -0.5 at a quarter of the way and 0 at the
  // halfway point.
  rig.slide(0, BASS_ATTRIB_PAN, 1.0f, RATE);
  std::vector<float> out = rig.render(RATE + 960);
  EXPECT_NEAR(out[2 * (RATE / 2) + 1], 0.5f, 0.01);   // centre: both sides full
  EXPECT_NEAR(out[2 * (RATE / 2)], 0.5f, 0.01);
  EXPECT_NEAR(out[2 * (RATE / 4) + 1], 0.25f, 0.01);  // -0.5: right at half
  // 900 frames after the slide's end, pan is 1, so the left side is silent.
  EXPECT_NEAR(out[2 * (RATE + 900)], 0.0f, 1e-6);     // fully right
}

TEST(Mixer, LoopingSoundPlaysOnAndNonLoopingOneEnds) {
  auto pcm = sinePcm(1000.0, 4800, RATE);  // 0.1 s, ten whole periods
  Rig rig;
  // Voice 0 loops the sound, and voice 1 plays the same sound once.
  rig.start(0, pcm.get(), 1.0f, 0.0f, true);
  rig.start(1, pcm.get(), 1.0f, 0.0f, false);
  rig.render(RATE / 5);
  EXPECT_EQ(rig.state(1), MIXER_IDLE);
  // The one-shot voice reports having played all 4800 frames.
  EXPECT_EQ(rig.mixer.reports[1].played.load(), 4800u);
  rig.stop(1);  // a command for a voice that has ended changes nothing
  std::vector<float> out = rig.render(RATE);
  EXPECT_EQ(rig.state(0), MIXER_PLAYING);
  EXPECT_NEAR(measuredFrequency(out, RATE), 1000.0, 1.0);
  float peak = 0;
  // The last 4800 frames, one pass of the loop, must still peak at the sine's 0.5 amplitude.
  for (size_t i = out.size() - 2 * 4800; i < out.size(); i += 2) peak = std::max(peak, out[i]);
  EXPECT_NEAR(peak, 0.5f, 0.01);
}

TEST(Mixer, LoopFlagCanBeClearedWhilePlaying) {
  auto pcm = constantPcm(16384, 0, 4800, 1, RATE);
  Rig rig;
  rig.start(0, pcm.get(), 1.0f, 0.0f, true);
  rig.render(RATE / 2);
  // MIXER_LOOP with flag false clears looping. The voice then ends at the end of its current pass.
  MixerCommand c;
  c.type = MIXER_LOOP;
  c.voice = 0;
  c.flag = false;
  rig.push(c);
  // One pass of 4800 frames plus two blocks of margin covers that end.
  rig.render(4800 + 960);
  EXPECT_EQ(rig.state(0), MIXER_IDLE);
}

TEST(Mixer, NoStepLargerThanARampAllowsAcrossStartsChangesStopsAndEnds) {
  // A full-scale change spread over one ramp moves at most 1/RAMP per frame. The 5 percent and the
  // epsilon allow for rounding.
  const float maxStep = 1.0f / RAMP * 1.05f + 1e-6f;
  auto full = constantPcm(32767, 32767, RATE * 2, 2, RATE);
  // Just over two ramps long, so its ramp-in and ramp-out nearly meet.
  auto shortSound = constantPcm(32767, 0, 2 * RAMP + 20, 1, RATE);
  Rig rig;
  std::vector<float> all;
  auto run = [&](uint32_t frames) {
    // Blocks of 441 frames do not line up with 480-frame blocks, so changes land at shifting
    // points within them.
    std::vector<float> out = rig.render(frames, 441);
    all.insert(all.end(), out.begin(), out.end());
  };
  rig.start(0, full.get(), 1.0f, 0.0f);
  run(2000);
  rig.set(0, BASS_ATTRIB_VOL, 0.1f);
  run(2000);
  rig.set(0, BASS_ATTRIB_PAN, -1.0f);
  run(2000);
  rig.set(0, BASS_ATTRIB_PAN, 1.0f);
  run(2000);
  rig.start(1, shortSound.get(), 1.0f, 0.0f);
  run(2000);
  rig.set(0, BASS_ATTRIB_VOL, 0.9f);
  rig.slide(0, BASS_ATTRIB_VOL, 0.0f, 1);  // a slide of 1 ms is still ramped
  run(2000);
  rig.set(0, BASS_ATTRIB_VOL, 1.0f);
  run(2000);
  rig.stop(0);  // a takeover stops the old voice...
  rig.start(2, full.get(), 1.0f, 0.0f);  // ...and starts the new one
  run(2000);
  auto silentStart = constantPcm(32767, 0, 3000, 1, RATE);
  // Voice 3 starts silent and is stopped before any block renders, so it must add no step.
  rig.start(3, silentStart.get(), 0.0f, 0.0f);
  rig.stop(3);
  run(5000);  // voice 2 runs to its natural end
  // The two-second sound started on voice 2 ends within these frames and must ramp down to
  // silence.
  run(RATE * 2);
  EXPECT_LE(largestStep(all), maxStep);
  EXPECT_EQ(rig.state(2), MIXER_IDLE);
  EXPECT_EQ(all.back(), 0.0f);
}

TEST(Mixer, ShortSoundIsStillHeard) {
  // 100 frames is less than one render block.
  auto shortSound = constantPcm(32767, 0, 100, 1, RATE);
  Rig rig;
  rig.start(0, shortSound.get(), 1.0f, 0.0f);
  std::vector<float> out = rig.render(480);
  float peak = 0;
  for (float v : out) peak = std::max(peak, v);
  // A peak above 0.9 from a 32767 sound means it was heard at close to full level despite its
  // length.
  EXPECT_GT(peak, 0.9f);
  EXPECT_EQ(rig.state(0), MIXER_IDLE);
}

TEST(Mixer, OutputIsClampedOnce) {
  auto pcm = constantPcm(32767, -32767, 4800, 2, RATE);
  Rig rig;
  // Three full-scale voices sum to about 3.0 on the left and -3.0 on the right. The output is
  // limited to the range -1 to 1.
  for (uint32_t v = 0; v < 3; ++v) rig.start(v, pcm.get(), 1.0f, 0.0f, true);
  std::vector<float> out = rig.render(2000);
  EXPECT_EQ(out[2 * 1000], 1.0f);
  EXPECT_EQ(out[2 * 1000 + 1], -1.0f);
  std::vector<int16_t> s16(2 * 100);
  mixerRenderS16(rig.mixer, s16.data(), 100);
  // The 16-bit output of a clamped -1.0 is -32767, not -32768.
  EXPECT_EQ(s16[0], 32767);
  EXPECT_EQ(s16[1], -32767);
}

TEST(Mixer, StreamStallsWhenItsRingRunsDryAndResumes) {
  MixerRing ring;
  // Arguments are minimum frames, channels and rate, giving room for at least two seconds.
  mixerRingInit(ring, RATE * 2, 1, RATE);
  std::vector<int16_t> chunk(RATE, 16384);
  Rig rig;
  // Writes one second of data. The write returns the number of frames the ring accepted.
  ASSERT_EQ(mixerRingWrite(ring, chunk.data(), RATE), RATE);
  rig.startRing(0, &ring, 1.0f);
  std::vector<float> out = rig.render(RATE);
  EXPECT_NEAR(out[2 * (RATE / 2)], 0.5f, 1e-4);
  // After one second of playing from one second of data, the ring is empty. The voice reports
  // stalled rather than idle because the producer has not finished.
  EXPECT_EQ(rig.state(0), MIXER_STALLED);
  EXPECT_EQ(out[2 * (RATE - 1)], 0.0f);
  // Running dry ramps down from 0.5, so steps are bounded by half the full-scale ramp slope.
  EXPECT_LE(largestStep(out), 0.5f / RAMP * 1.05f + 1e-6f);
  // Too little to resume: stays silent.
  mixerRingWrite(ring, chunk.data(), RATE / 10);
  out = rig.render(RATE / 10);
  EXPECT_EQ(rig.state(0), MIXER_STALLED);
  // Every output sample, on both sides, stays at zero.
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f);
  mixerRingWrite(ring, chunk.data(), RATE);
  out = rig.render(RATE / 2);
  // A further full second of data lets the voice resume.
  EXPECT_EQ(rig.state(0), MIXER_PLAYING);
  EXPECT_NEAR(out[2 * (RATE / 4)], 0.5f, 1e-4);
  EXPECT_LE(largestStep(out), 0.5f / RAMP * 1.05f + 1e-6f);
  // The end of a finished stream ends the voice.
  ring.finished = true;
  // Two seconds of rendering drains what remains. The voice then ends and the ring is left empty.
  rig.render(RATE * 2);
  EXPECT_EQ(rig.state(0), MIXER_IDLE);
  EXPECT_EQ(mixerRingFill(ring), 0u);
}

TEST(Mixer, RingKeepsFramesInOrderAcrossItsWrap) {
  MixerRing ring;
  mixerRingInit(ring, 1000, 1, RATE);
  // A request for 1000 frames is rounded up to 1024.
  ASSERT_EQ(ring.capacity, 1024u);
  Rig rig;
  std::vector<int16_t> ramp(700);
  // Each frame's value is 40 times its index, reaching 27960 at frame 699, so a frame read from
  // the wrong place shows up as a wrong value.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (int16_t)(i * 40);
  mixerRingWrite(ring, ramp.data(), 700);
  ring.finished = true;
  rig.startRing(0, &ring, 1.0f);
  // Because the ring is marked finished, the first voice plays all 700 frames and leaves the read
  // counter at 700.
  rig.render(800);
  EXPECT_EQ(ring.read.load(), 700u);
  // Refill across the wrap (offsets 700..1023 then 0..375) and play it.
  ring.finished = false;
  ASSERT_EQ(mixerRingWrite(ring, ramp.data(), 700), 700u);
  ring.finished = true;
  // A second voice plays the refill, which crosses the end of the buffer.
  rig.startRing(1, &ring, 1.0f);
  std::vector<float> out = rig.render(800);
  // Frames within a ramp plus margin of either end are skipped, because the ramps scale them.
  for (size_t i = RAMP + 64; i < 700 - RAMP - 64; ++i)
    ASSERT_NEAR(out[2 * i], (float)(i * 40) / 32768.0f, 1e-4) << "frame " << i;
}

TEST(Mixer, FullQueueRefusesCommandsUntilABlockIsRendered) {
  Mixer mixer;
  // The fourth argument limits the queue to eight commands.
  mixerInit(mixer, RATE, 4, 8);
  MixerCommand c;
  c.type = MIXER_LOOP;
  // Eight commands fit and a ninth is refused.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(mixerPush(mixer, c));
  EXPECT_FALSE(mixerPush(mixer, c));
  float out[2 * 16];
  // Rendering takes the queued commands and frees their space.
  mixerRender(mixer, out, 16);
  EXPECT_TRUE(mixerPush(mixer, c));
}
