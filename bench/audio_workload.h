// The mixing workload that both audio benchmarks measure: looping noise voices,
// each resampled (its own pitch, never the output rate), panned across the field,
// with volume and pan slides that keep every voice's gains moving each frame.
#pragma once
#include <cstdint>

#include "sound/mixer.h"

constexpr uint32_t BENCH_OUTPUT_RATE = 48000;
constexpr uint32_t BENCH_BLOCK = 480;  // 10 ms, as the output renders
constexpr uint32_t BENCH_SOURCE_RATE = 44100;

inline float benchPitch(uint32_t i, uint32_t n) { return 0.9f + 0.2f * (float)i / (float)n; }
inline float benchPan(uint32_t i, uint32_t n) { return -1.0f + 2.0f * (float)i / (float)n; }

// One second of quiet noise at the source rate.
inline void benchNoise(MixerPcm& pcm) {
  pcm.frames = pcm.rate = BENCH_SOURCE_RATE;
  pcm.channels = 1;
  pcm.data.resize(BENCH_SOURCE_RATE);
  uint32_t seed = 12345;
  for (int16_t& s : pcm.data) {
    seed = seed * 1664525u + 1013904223u;
    s = (int16_t)(((int32_t)(seed >> 16) - 32768) / 4);
  }
}

// Starts `voices` voices of `pcm` in a mixer made for them.
inline void benchStartVoices(Mixer& mixer, const MixerPcm& pcm, uint32_t voices) {
  mixerInit(mixer, BENCH_OUTPUT_RATE, voices, voices + 16);
  for (uint32_t i = 0; i < voices; ++i) {
    MixerCommand c;
    c.type = MIXER_START;
    c.voice = i;
    c.setup.pcm = &pcm;
    c.setup.loop = true;
    c.setup.value[mixerParam(BASS_ATTRIB_VOL)] = 0.5f;
    c.setup.value[mixerParam(BASS_ATTRIB_PAN)] = benchPan(i, voices);
    c.setup.value[mixerParam(BASS_ATTRIB_FREQ)] = BENCH_SOURCE_RATE * benchPitch(i, voices);
    // Slides far longer than a run.
    c.setup.slideTarget[mixerParam(BASS_ATTRIB_VOL)] = 0.25f;
    c.setup.slideFrames[mixerParam(BASS_ATTRIB_VOL)] = BENCH_OUTPUT_RATE * 1000;
    c.setup.slideTarget[mixerParam(BASS_ATTRIB_PAN)] = -benchPan(i, voices);
    c.setup.slideFrames[mixerParam(BASS_ATTRIB_PAN)] = BENCH_OUTPUT_RATE * 1000;
    mixerPush(mixer, c);
  }
}
