#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr uint64_t ONE = 1ull << 32;
constexpr float FRACTION_SCALE = 1.0f / 2147483648.0f;
constexpr float SAMPLE_SCALE = 1.0f / 32768.0f;

float clampParam(uint32_t param, float value) {
  if (!std::isfinite(value)) value = 0.0f;
  if (param == mixerParam(BASS_ATTRIB_VOL)) return std::clamp(value, 0.0f, MIXER_MAX_VOLUME);
  if (param == mixerParam(BASS_ATTRIB_PAN)) return std::clamp(value, -1.0f, 1.0f);
  return std::clamp(value, MIXER_MIN_FREQ, MIXER_MAX_FREQ);
}

void rampTo(MixerRamp& ramp, float target, uint32_t frames) {
  ramp.target = target;
  if (frames == 0 || ramp.value == target) {
    ramp.value = target;
    ramp.left = 0;
    ramp.step = 0.0f;
    return;
  }
  ramp.left = frames;
  ramp.step = (target - ramp.value) / (float)frames;
}

// Counts of frames within a sub-block, converted as signed numbers (the same
// value): 32-bit x86 has no unsigned conversion and builds one from two.
inline float floatOfCount(uint32_t n) { return (float)(int32_t)n; }

// `frames` is at most a sub-block.
void advance(MixerRamp& ramp, uint32_t frames) {
  if (ramp.left == 0) return;
  if (frames >= ramp.left) {
    ramp.value = ramp.target;
    ramp.left = 0;
  } else {
    ramp.value += ramp.step * floatOfCount(frames);
    ramp.left -= frames;
  }
}

// 1/n for every sub-block length, so that a sub-block's gain steps cost no division.
struct Inverses {
  float of[MIXER_SUBBLOCK + 1] = {};
  constexpr Inverses() {
    for (uint32_t n = 1; n <= MIXER_SUBBLOCK; ++n) of[n] = 1.0f / (float)n;
  }
};
constexpr Inverses INVERSES;

uint32_t rampFrames(const Mixer& mixer) { return std::max(1u, mixerFramesOf(mixer, MIXER_RAMP_MS)); }

uint64_t stepOf(float frequency, uint32_t rate) {
  uint64_t step = (uint64_t)((double)frequency / (double)rate * (double)ONE);
  return step ? step : 1;
}

// A sub-block's gains: frame j of it plays at l + j * dl on the left and r + j * dr
// on the right. Each frame's gain is computed from its index rather than summed
// frame by frame, so that the scalar and the vector loops give the same bits.
struct MixerGains {
  float l, dl, r, dr;
};

// Interpolates k frames from `d`, whose frame pos>>32 and the one after it must be
// readable for every frame rendered, and adds them to `out`; the first of them is
// frame j of the sub-block.
template <int C>
void mixFramesScalar(const int16_t* d, uint64_t& pos, uint64_t step, uint32_t k, float* out, uint32_t j,
                     const MixerGains& g) {
  uint64_t p = pos;
  for (uint32_t i = 0; i < k; ++i) {
    size_t idx = (size_t)(p >> 32) * C;
    float f = (float)(int32_t)((uint32_t)p >> 1) * FRACTION_SCALE;
    float fj = (float)(j + i);
    float l = g.l + fj * g.dl, r = g.r + fj * g.dr;
    if constexpr (C == 1) {
      float a = d[idx], b = d[idx + 1];
      float s = a + (b - a) * f;
      out[2 * i] += s * l;
      out[2 * i + 1] += s * r;
    } else {
      float a0 = d[idx], a1 = d[idx + 1], b0 = d[idx + 2], b1 = d[idx + 3];
      out[2 * i] += (a0 + (b0 - a0) * f) * l;
      out[2 * i + 1] += (a1 + (b1 - a1) * f) * r;
    }
    p += step;
  }
  pos = p;
}

#if defined(__SSE2__)
// Four successive positions (32.32 fixed point) walked together: each step gathers
// the source samples at their frame indices and gives the low halves of the
// positions, from which the fractions come (a vector of them wraps as the positions
// do).
#if defined(__x86_64__)
struct MixerQuad {
  uint64_t p, step;
  __m128i low, low4;
};

inline MixerQuad mixerQuadStart(uint64_t pos, uint64_t step) {
  const uint32_t lo = (uint32_t)pos, s1 = (uint32_t)step;
  return {pos, step, _mm_set_epi32((int)(lo + 3 * s1), (int)(lo + 2 * s1), (int)(lo + s1), (int)lo),
          _mm_set1_epi32((int)(4 * s1))};
}

inline uint32_t mixerQuadIndex(MixerQuad& q) {
  const uint32_t at = (uint32_t)(q.p >> 32);
  q.p += q.step;
  return at;
}

// Frames idx and idx + 1 of a mono source are one 32-bit word: a low, b high.
inline __m128i mixerQuadMono(const int16_t* d, MixerQuad& q) {
  int32_t w[4];
  for (int32_t& word : w) std::memcpy(&word, d + mixerQuadIndex(q), 4);
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(w[0]), _mm_cvtsi32_si128(w[1])),
                            _mm_unpacklo_epi32(_mm_cvtsi32_si128(w[2]), _mm_cvtsi32_si128(w[3])));
}

// Frames idx and idx + 1 of a stereo source are 64 bits (a0 a1 b0 b1): the first
// two positions' in `v01`, the last two's in `v23`.
inline void mixerQuadStereo(const int16_t* d, MixerQuad& q, __m128i& v01, __m128i& v23) {
  __m128i v[4];
  for (__m128i& x : v) x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + (size_t)mixerQuadIndex(q) * 2));
  v01 = _mm_unpacklo_epi64(v[0], v[1]);
  v23 = _mm_unpacklo_epi64(v[2], v[3]);
}

inline uint64_t mixerQuadPosition(const MixerQuad& q) { return q.p; }
#else
// 32-bit x86 has too few registers for four 64-bit positions: the walk keeps one
// position as two words, its fraction and its index, stepped by an add and an
// add-with-carry. Written in assembly because the compiler, short of registers,
// keeps such a pair on the stack and puts a store and a load into every step. The
// assembly reads the source without declaring it as an operand: nothing writes
// the source while the loops run.
struct MixerQuad {
  uint32_t fraction, index, stepFraction, stepWhole;
  __m128i low, low4;
};

inline MixerQuad mixerQuadStart(uint64_t pos, uint64_t step) {
  const uint32_t lo = (uint32_t)pos, s1 = (uint32_t)step;
  return {lo, (uint32_t)(pos >> 32), s1, (uint32_t)(step >> 32),
          _mm_set_epi32((int)(lo + 3 * s1), (int)(lo + 2 * s1), (int)(lo + s1), (int)lo),
          _mm_set1_epi32((int)(4 * s1))};
}

#define TOVRA_MIXER_STEP "addl %[sf], %[f]\n\tadcl %[sw], %[i]\n\t"

inline __m128i mixerQuadMono(const int16_t* d, MixerQuad& q) {
  __m128i w, t, u;
  asm("movd (%[d],%[i],2), %[w]\n\t" TOVRA_MIXER_STEP
      "movd (%[d],%[i],2), %[t]\n\t" TOVRA_MIXER_STEP
      "punpckldq %[t], %[w]\n\t"
      "movd (%[d],%[i],2), %[t]\n\t" TOVRA_MIXER_STEP
      "movd (%[d],%[i],2), %[u]\n\t" TOVRA_MIXER_STEP
      "punpckldq %[u], %[t]\n\t"
      "punpcklqdq %[t], %[w]"
      : [w] "=&x"(w), [t] "=&x"(t), [u] "=&x"(u), [f] "+r"(q.fraction), [i] "+r"(q.index)
      : [d] "r"(d), [sf] "rm"(q.stepFraction), [sw] "rm"(q.stepWhole)
      : "cc");
  return w;
}

inline void mixerQuadStereo(const int16_t* d, MixerQuad& q, __m128i& v01, __m128i& v23) {
  __m128i t;
  asm("movq (%[d],%[i],4), %[a]\n\t" TOVRA_MIXER_STEP
      "movq (%[d],%[i],4), %[t]\n\t" TOVRA_MIXER_STEP
      "punpcklqdq %[t], %[a]\n\t"
      "movq (%[d],%[i],4), %[b]\n\t" TOVRA_MIXER_STEP
      "movq (%[d],%[i],4), %[t]\n\t" TOVRA_MIXER_STEP
      "punpcklqdq %[t], %[b]"
      : [a] "=&x"(v01), [b] "=&x"(v23), [t] "=&x"(t), [f] "+r"(q.fraction), [i] "+r"(q.index)
      : [d] "r"(d), [sf] "rm"(q.stepFraction), [sw] "rm"(q.stepWhole)
      : "cc");
}
#undef TOVRA_MIXER_STEP

inline uint64_t mixerQuadPosition(const MixerQuad& q) { return ((uint64_t)q.index << 32) | q.fraction; }
#endif

// The fractions of the four positions the next gather reads.
inline __m128 mixerQuadFractions(MixerQuad& q) {
  const __m128i low = q.low;
  q.low = _mm_add_epi32(q.low, q.low4);
  return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(low, 1)), _mm_set1_ps(FRACTION_SCALE));
}

// Two frames of a stereo source, `v` as mixerQuadStereo gives them; `f` holds their
// fractions and `g` their gains, both in output order (L R L R).
inline void mixStereoPair(__m128i v, __m128 f, __m128 g, float* o) {
  // Each side's a beside its b, as pairs for the multiply-adds below.
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
  __m128 a = _mm_cvtepi32_ps(_mm_madd_epi16(v, _mm_set1_epi32(1)));
  __m128 ba = _mm_cvtepi32_ps(_mm_madd_epi16(v, _mm_set1_epi32(0x1FFFF)));  // b - a
  __m128 s = _mm_add_ps(a, _mm_mul_ps(ba, f));
  _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(s, g)));
}

// Four frames at a time with the scalar loop's operations in the same order, so
// that both render the same bits. SSE2 has no gather: each frame's pair of samples
// is one scalar load. Multiply-adds of the pairs (a, b) by (1, 0) and (-1, 1) give a
// and b - a at once; both are whole numbers well inside a float's 24 bits, so b - a
// is exactly what the scalar loop's float subtraction gives.
template <int C>
void mixFramesSse2(const int16_t* d, uint64_t& pos, uint64_t step, uint32_t k, float* out, uint32_t j,
                   const MixerGains& g) {
  if (k < 4) {
    mixFramesScalar<C>(d, pos, step, k, out, j, g);
    return;
  }
  MixerQuad q = mixerQuadStart(pos, step);
  // The gains of two frames in output order (L R L R), each lane computed as the
  // scalar loop computes it: fewer registers than one vector per side, which 32-bit
  // code, with eight, needs. Frame indices below 2^24 are exact in a float, so
  // adding 2 matches converting.
  const __m128 glr = _mm_set_ps(g.r, g.l, g.r, g.l), dlr = _mm_set_ps(g.dr, g.dl, g.dr, g.dl);
  __m128 fj = _mm_add_ps(_mm_set1_ps(floatOfCount(j)), _mm_set_ps(1.0f, 1.0f, 0.0f, 0.0f));
  const __m128 two = _mm_set1_ps(2.0f);
  uint32_t i = 0;
  for (; i + 4 <= k; i += 4) {
    // The samples first: their gather needs registers of its own, and nothing
    // computed before it then has to wait on the stack.
    __m128i w, v01, v23;
    if constexpr (C == 1)
      w = mixerQuadMono(d, q);
    else
      mixerQuadStereo(d, q, v01, v23);
    const __m128 f = mixerQuadFractions(q);
    const __m128 g01 = _mm_add_ps(glr, _mm_mul_ps(fj, dlr));
    fj = _mm_add_ps(fj, two);
    const __m128 g23 = _mm_add_ps(glr, _mm_mul_ps(fj, dlr));
    fj = _mm_add_ps(fj, two);
    float* o = out + 2 * i;
    if constexpr (C == 1) {
      __m128 a = _mm_cvtepi32_ps(_mm_madd_epi16(w, _mm_set1_epi32(1)));
      __m128 ba = _mm_cvtepi32_ps(_mm_madd_epi16(w, _mm_set1_epi32(0x1FFFF)));  // b - a
      __m128 s = _mm_add_ps(a, _mm_mul_ps(ba, f));
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_unpacklo_ps(s, s), g01)));
      _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(_mm_unpackhi_ps(s, s), g23)));
    } else {
      mixStereoPair(v01, _mm_unpacklo_ps(f, f), g01, o);
      mixStereoPair(v23, _mm_unpackhi_ps(f, f), g23, o + 4);
    }
  }
  pos = mixerQuadPosition(q);
  if (i < k) mixFramesScalar<C>(d, pos, step, k - i, out + 2 * i, j + i, g);
}
#endif

void mixFramesOf(bool vectorised, int channels, const int16_t* d, uint64_t& pos, uint64_t step, uint32_t k,
                 float* out, uint32_t j, const MixerGains& g) {
#if defined(__SSE2__)
  if (vectorised) {
    if (channels == 1)
      mixFramesSse2<1>(d, pos, step, k, out, j, g);
    else
      mixFramesSse2<2>(d, pos, step, k, out, j, g);
    return;
  }
#endif
  if (channels == 1)
    mixFramesScalar<1>(d, pos, step, k, out, j, g);
  else
    mixFramesScalar<2>(d, pos, step, k, out, j, g);
}

// Frame j of the sub-block interpolated between frames a and b (b may be null:
// silence).
void mixOne(int channels, const int16_t* a, const int16_t* b, uint64_t pos, float* out, uint32_t j,
            const MixerGains& g) {
  float f = (float)(int32_t)((uint32_t)pos >> 1) * FRACTION_SCALE;
  float fj = floatOfCount(j);
  float a0 = a[0], a1 = channels == 2 ? a[1] : a[0];
  float b0 = b ? b[0] : 0.0f, b1 = b ? (channels == 2 ? b[1] : b[0]) : 0.0f;
  out[0] += (a0 + (b0 - a0) * f) * (g.l + fj * g.dl);
  out[1] += (a1 + (b1 - a1) * f) * (g.r + fj * g.dr);
}

// Renders up to n frames of a decoded sound; fewer when it ends (not looping).
uint32_t renderPcm(MixerVoice& v, bool vectorised, float* out, uint32_t n, uint64_t step, const MixerGains& g) {
  const MixerPcm& pcm = *v.pcm;
  const int16_t* d = pcm.data.data();
  const int c = pcm.channels;
  const uint64_t end = (uint64_t)pcm.frames << 32;
  const uint64_t lastPair = (uint64_t)(pcm.frames - 1) << 32;
  uint32_t done = 0;
  while (done < n) {
    if (v.pos < lastPair) {
      // Most sub-blocks lie wholly before the last pair: a product shows it without
      // the 64-bit division (a library call on 32-bit x86).
      uint64_t room = lastPair - 1 - v.pos;
      uint32_t count = (uint64_t)(n - done - 1) * step <= room
                           ? n - done
                           : (uint32_t)std::min<uint64_t>(room / step + 1, n - done);
      mixFramesOf(vectorised, c, d, v.pos, step, count, out + 2 * done, done, g);
      done += count;
      continue;
    }
    if (v.pos >= end) {
      if (!v.loop) break;
      v.pos %= end;
      continue;
    }
    const int16_t* a = d + (size_t)(v.pos >> 32) * c;
    const int16_t* b = v.loop ? d : nullptr;
    mixOne(c, a, b, v.pos, out + 2 * done, done, g);
    v.pos += step;
    ++done;
  }
  return done;
}

// Renders up to n frames of a stream; fewer when its frames run out.
uint32_t renderRing(MixerVoice& v, bool vectorised, float* out, uint32_t n, uint64_t step, const MixerGains& g) {
  MixerRing& ring = *v.ring;
  const bool finished = ring.finished.load(std::memory_order_acquire);
  const uint64_t read = ring.read.load(std::memory_order_relaxed);
  const uint64_t avail = ring.written.load(std::memory_order_acquire) - read;
  const int c = ring.channels;
  const uint64_t mask = ring.capacity - 1;
  const int16_t* d = ring.data.data();
  uint32_t done = 0;
  while (done < n) {
    uint64_t idx = v.pos >> 32;
    if (idx + 1 < avail) {
      uint64_t offset = (read + idx) & mask;
      uint64_t ahead = std::min(avail - 2 - idx, ring.capacity - 1 - offset);
      uint64_t local = v.pos - (idx << 32);
      uint64_t limit = (ahead << 32) | 0xFFFFFFFFull;
      uint32_t count = (uint64_t)(n - done - 1) * step <= limit - local
                           ? n - done
                           : (uint32_t)std::min<uint64_t>((limit - local) / step + 1, n - done);
      mixFramesOf(vectorised, c, d + offset * c, local, step, count, out + 2 * done, done, g);
      v.pos = (idx << 32) + local;
      done += count;
      continue;
    }
    if (idx + 1 == avail && finished) {
      const int16_t* a = d + ((read + idx) & mask) * c;
      mixOne(c, a, nullptr, v.pos, out + 2 * done, done, g);
      v.pos += step;
      ++done;
      continue;
    }
    break;
  }
  uint64_t whole = std::min<uint64_t>(v.pos >> 32, avail);
  ring.read.store(read + whole, std::memory_order_release);
  v.pos -= whole << 32;
  return done;
}

// Output frames the source can still feed at this step (UINT64_MAX when looping).
uint64_t framesAhead(const MixerVoice& v, uint64_t step) {
  uint64_t remaining;
  if (v.pcm) {
    if (v.loop) return UINT64_MAX;
    uint64_t end = (uint64_t)v.pcm->frames << 32;
    remaining = v.pos < end ? end - v.pos : 0;
  } else {
    uint64_t avail = v.ring->written.load(std::memory_order_acquire) - v.ring->read.load(std::memory_order_relaxed);
    uint64_t end = avail << 32;
    remaining = v.pos < end ? end - v.pos : 0;
  }
  return remaining / step;
}

uint32_t resumeFill(const MixerRing& ring) { return std::min(ring.capacity / 2, ring.rate / 2); }

void startEnvelope(MixerVoice& v, uint32_t ramp) {
  v.envelope.value = 0.0f;
  rampTo(v.envelope, 1.0f, ramp);
}

void gains(const MixerVoice& v, float& l, float& r) {
  float base = v.param[mixerParam(BASS_ATTRIB_VOL)].value * v.envelope.value * SAMPLE_SCALE;
  float pan = v.param[mixerParam(BASS_ATTRIB_PAN)].value;
  l = pan > 0.0f ? base * (1.0f - pan) : base;
  r = pan < 0.0f ? base * (1.0f + pan) : base;
}

void renderVoice(Mixer& mixer, MixerVoice& v, float* acc, uint32_t frames, uint32_t ramp, uint32_t rate) {
  if (v.state == MIXER_STALLED) {
    MixerRing& ring = *v.ring;
    uint32_t fill = mixerRingFill(ring);
    bool finished = ring.finished.load(std::memory_order_acquire);
    if (finished && fill == 0) {
      v.state = MIXER_IDLE;
      return;
    }
    if (!finished && fill < resumeFill(ring)) return;
    v.state = MIXER_PLAYING;
    startEnvelope(v, ramp);
    v.gainL = v.gainR = 0.0f;
  }
  const float rampRate = 1.0f / (float)ramp;
  // The step is computed again only when a slide moved the frequency.
  const MixerRamp& frequency = v.param[mixerParam(BASS_ATTRIB_FREQ)];
  float stepFrequency = frequency.value;
  uint64_t step = stepOf(stepFrequency, rate);
  uint32_t done = 0;
  while (done < frames && v.state == MIXER_PLAYING) {
    uint32_t n = std::min(MIXER_SUBBLOCK, frames - done);
    if (frequency.value != stepFrequency) {
      stepFrequency = frequency.value;
      step = stepOf(stepFrequency, rate);
    }
    if (!v.stopping && !v.stalling) {
      uint64_t ahead = framesAhead(v, step);
      bool endless = v.ring && !v.ring->finished.load(std::memory_order_acquire);
      if (endless && ahead < (uint64_t)ramp + MIXER_SUBBLOCK) {
        // Fade out on the frames still there rather than cut the sound short.
        v.stalling = true;
        rampTo(v.envelope, 0.0f, (uint32_t)std::max<uint64_t>(1, std::min<uint64_t>(ahead, ramp)));
      } else if (!endless && ahead <= v.endFade) {
        v.stopping = true;
        rampTo(v.envelope, 0.0f, (uint32_t)std::max<uint64_t>(1, ahead));
      } else if (!endless && ahead - v.endFade < n) {
        n = (uint32_t)(ahead - v.endFade);  // the fade then begins exactly endFade frames before the end
      }
    }
    // A ramp that ends inside the sub-block ends it, so that gains reach their
    // targets exactly where the ramps do.
    for (const MixerRamp* r :
         {&v.envelope, &v.param[mixerParam(BASS_ATTRIB_VOL)], &v.param[mixerParam(BASS_ATTRIB_PAN)]})
      if (r->left > 0) n = std::min(n, r->left);
    const float envelopeRate = v.envelope.left > 0 ? std::fabs(v.envelope.step) : 0.0f;
    for (MixerRamp& p : v.param) advance(p, n);
    advance(v.envelope, n);
    float tL, tR;
    gains(v, tL, tR);
    float gL = v.gainL, gR = v.gainR;
    // Volume and pan change at once, but the gains follow them no faster than a
    // full-scale swing per ramp (scaled for louder sounds) or than the envelope
    // moves, so that no change clicks.
    float scale = std::max({1.0f, v.param[mixerParam(BASS_ATTRIB_VOL)].value, std::fabs(gL) / SAMPLE_SCALE,
                            std::fabs(gR) / SAMPLE_SCALE});
    float limit = floatOfCount(n) * scale * SAMPLE_SCALE * 1.001f * std::max(rampRate, envelopeRate);
    tL = std::clamp(tL, gL - limit, gL + limit);
    tR = std::clamp(tR, gR - limit, gR + limit);
    const MixerGains g = {gL, (tL - gL) * INVERSES.of[n], gR, (tR - gR) * INVERSES.of[n]};
    uint32_t got = v.pcm ? renderPcm(v, mixer.vectorised, acc + 2 * done, n, step, g)
                         : renderRing(v, mixer.vectorised, acc + 2 * done, n, step, g);
    v.gainL = tL;
    v.gainR = tR;
    v.played += got;
    done += got;
    if (got < n) {
      bool underrun = v.ring && !v.ring->finished.load(std::memory_order_acquire);
      v.state = underrun ? MIXER_STALLED : MIXER_IDLE;
      v.stalling = false;
      v.envelope.value = 0.0f;
      v.envelope.left = 0;
      break;
    }
    if (v.envelope.left == 0 && v.envelope.value <= 0.0f) {
      if (v.stopping) v.state = MIXER_IDLE;
      else if (v.stalling) v.state = MIXER_STALLED;
      v.stalling = false;
    }
    const MixerRamp& volume = v.param[mixerParam(BASS_ATTRIB_VOL)];
    if (v.stopAtSilence && volume.left == 0 && volume.value <= 0.0f) v.state = MIXER_IDLE;
  }
}

void publish(Mixer& mixer, uint32_t index) {
  const MixerVoice& v = mixer.voices[index];
  MixerVoiceReport& r = mixer.reports[index];
  r.state.store(v.state, std::memory_order_relaxed);
  for (uint32_t p = 0; p < MIXER_PARAMS; ++p) r.value[p].store(v.param[p].value, std::memory_order_relaxed);
  r.played.store(v.played, std::memory_order_relaxed);
  uint64_t position = v.pos >> 32;
  if (v.ring) position += v.ring->read.load(std::memory_order_relaxed);
  r.position.store(position, std::memory_order_relaxed);
  r.serial.store(v.serial, std::memory_order_release);
}

void activate(Mixer& mixer, uint32_t index) {
  if (std::find(mixer.active.begin(), mixer.active.end(), index) == mixer.active.end())
    mixer.active.push_back(index);
}

void apply(Mixer& mixer, const MixerCommand& c, uint32_t ramp) {
  if (c.voice >= mixer.voiceCount) return;
  MixerVoice& v = mixer.voices[c.voice];
  v.serial = c.serial;
  switch (c.type) {
    case MIXER_START: {
      const MixerVoiceSetup& s = c.setup;
      v = MixerVoice{};
      v.serial = c.serial;
      v.pcm = s.pcm;
      v.ring = s.ring;
      if (!v.pcm && !v.ring) break;
      if (v.pcm && (v.pcm->frames == 0 || v.pcm->channels < 1 || v.pcm->channels > 2)) break;
      if (v.ring && (v.ring->channels < 1 || v.ring->channels > 2)) break;
      v.pos = v.pcm ? (std::min<uint64_t>(s.position, v.pcm->frames) << 32) : 0;
      v.loop = s.loop;
      v.stopAtSilence = s.stopAtSilence;
      for (uint32_t p = 0; p < MIXER_PARAMS; ++p) {
        v.param[p].value = clampParam(p, s.value[p]);
        v.param[p].target = v.param[p].value;
        if (s.slideFrames[p]) rampTo(v.param[p], clampParam(p, s.slideTarget[p]), s.slideFrames[p]);
      }
      bool waiting = v.ring && !v.ring->finished.load(std::memory_order_acquire) &&
                     mixerRingFill(*v.ring) < resumeFill(*v.ring);
      v.state = waiting ? MIXER_STALLED : MIXER_PLAYING;
      // A sound shorter than two ramps rises over its first half and falls over
      // its second, so that it is still heard.
      uint64_t length = framesAhead(v, stepOf(v.param[mixerParam(BASS_ATTRIB_FREQ)].value, mixer.rate.load()));
      v.endFade = v.ring ? ramp : (uint32_t)std::clamp<uint64_t>(length / 2, 1, ramp);
      if (!waiting) startEnvelope(v, v.endFade);
      activate(mixer, c.voice);
      break;
    }
    case MIXER_SET: {
      const uint32_t p = mixerParam(c.attribute);
      if (p >= MIXER_PARAMS) break;
      if (c.attribute == BASS_ATTRIB_VOL) v.stopAtSilence = false;
      rampTo(v.param[p], clampParam(p, c.value), 0);
      break;
    }
    case MIXER_SLIDE: {
      const uint32_t p = mixerParam(c.attribute);
      if (p >= MIXER_PARAMS) break;
      if (c.attribute == BASS_ATTRIB_VOL) v.stopAtSilence = c.flag;
      rampTo(v.param[p], clampParam(p, c.value), std::max(c.frames, 1u));
      break;
    }
    case MIXER_LOOP:
      v.loop = c.flag;
      break;
    case MIXER_STOP:
      if (v.state == MIXER_STALLED || v.envelope.value <= 0.0f) {
        v.state = MIXER_IDLE;
      } else if (v.state == MIXER_PLAYING) {
        v.stopping = true;
        v.stalling = false;
        rampTo(v.envelope, 0.0f, ramp);
      }
      break;
  }
  publish(mixer, c.voice);
}

void applyCommands(Mixer& mixer, uint32_t ramp) {
  uint32_t tail = mixer.queueTail.load(std::memory_order_relaxed);
  const uint32_t head = mixer.queueHead.load(std::memory_order_acquire);
  const uint32_t capacity = (uint32_t)mixer.queue.size();
  while (tail != head) {
    apply(mixer, mixer.queue[tail % capacity], ramp);
    ++tail;
  }
  mixer.queueTail.store(tail, std::memory_order_release);
}

void renderChunk(Mixer& mixer, uint32_t frames) {
  const uint32_t rate = mixer.rate.load(std::memory_order_relaxed);
  const uint32_t ramp = rampFrames(mixer);
  applyCommands(mixer, ramp);
  float* acc = mixer.accumulator.data();
  std::memset(acc, 0, sizeof(float) * 2 * frames);
  for (uint32_t index : mixer.active) renderVoice(mixer, mixer.voices[index], acc, frames, ramp, rate);
  for (uint32_t index : mixer.active) publish(mixer, index);
  mixer.active.erase(std::remove_if(mixer.active.begin(), mixer.active.end(),
                                    [&](uint32_t i) { return mixer.voices[i].state == MIXER_IDLE; }),
                     mixer.active.end());
  mixer.framesRendered.fetch_add(frames, std::memory_order_release);
}
}  // namespace

void mixerRingInit(MixerRing& ring, uint32_t minFrames, int channels, uint32_t rate) {
  uint32_t capacity = 1024;
  while (capacity < minFrames && capacity < (1u << 24)) capacity <<= 1;
  ring.capacity = capacity;
  ring.channels = channels;
  ring.rate = rate;
  ring.data.assign((size_t)(capacity + 1) * (size_t)channels, 0);
  ring.written.store(0);
  ring.read.store(0);
  ring.finished.store(false);
}

uint32_t mixerRingFill(const MixerRing& ring) {
  return (uint32_t)(ring.written.load(std::memory_order_acquire) - ring.read.load(std::memory_order_acquire));
}

uint32_t mixerRingSpace(const MixerRing& ring) { return ring.capacity - mixerRingFill(ring); }

uint32_t mixerRingWrite(MixerRing& ring, const int16_t* frames, uint32_t count) {
  const uint64_t written = ring.written.load(std::memory_order_relaxed);
  count = std::min(count, mixerRingSpace(ring));
  const int c = ring.channels;
  const uint64_t mask = ring.capacity - 1;
  uint32_t done = 0;
  while (done < count) {
    uint64_t offset = (written + done) & mask;
    uint32_t run = (uint32_t)std::min<uint64_t>(count - done, ring.capacity - offset);
    std::memcpy(ring.data.data() + offset * c, frames + (size_t)done * c, sizeof(int16_t) * run * c);
    if (offset == 0) std::memcpy(ring.data.data() + (size_t)ring.capacity * c, frames + (size_t)done * c,
                                 sizeof(int16_t) * c);
    done += run;
  }
  ring.written.store(written + count, std::memory_order_release);
  return count;
}

void mixerInit(Mixer& mixer, uint32_t rate, uint32_t voices, uint32_t queueCapacity) {
  mixer.rate.store(rate);
  mixer.voiceCount = voices;
  mixer.voices.assign(voices, MixerVoice{});
  mixer.reports = std::make_unique<MixerVoiceReport[]>(voices);
  mixer.active.clear();
  mixer.active.reserve(voices);
  mixer.accumulator.assign(2 * MIXER_MAX_BLOCK, 0.0f);
  mixer.queue.assign(queueCapacity ? queueCapacity : 1, MixerCommand{});
  mixer.queueHead.store(0);
  mixer.queueTail.store(0);
  mixer.framesRendered.store(0);
}

bool mixerPush(Mixer& mixer, const MixerCommand& command) {
  const uint32_t head = mixer.queueHead.load(std::memory_order_relaxed);
  const uint32_t capacity = (uint32_t)mixer.queue.size();
  if (head - mixer.queueTail.load(std::memory_order_acquire) >= capacity) return false;
  mixer.queue[head % capacity] = command;
  mixer.queueHead.store(head + 1, std::memory_order_release);
  return true;
}

void mixerRender(Mixer& mixer, float* out, uint32_t frames) {
  while (frames > 0) {
    uint32_t n = std::min(frames, MIXER_MAX_BLOCK);
    renderChunk(mixer, n);
    const float* acc = mixer.accumulator.data();
    for (uint32_t i = 0; i < 2 * n; ++i) out[i] = std::min(1.0f, std::max(-1.0f, acc[i]));
    out += 2 * n;
    frames -= n;
  }
}

void mixerRenderS16(Mixer& mixer, int16_t* out, uint32_t frames) {
  while (frames > 0) {
    uint32_t n = std::min(frames, MIXER_MAX_BLOCK);
    renderChunk(mixer, n);
    const float* acc = mixer.accumulator.data();
    for (uint32_t i = 0; i < 2 * n; ++i)
      out[i] = (int16_t)std::lrint(std::min(1.0f, std::max(-1.0f, acc[i])) * 32767.0f);
    out += 2 * n;
    frames -= n;
  }
}

uint32_t mixerFramesOf(const Mixer& mixer, double milliseconds) {
  if (!(milliseconds > 0.0)) return 0;
  double frames = milliseconds * (double)mixer.rate.load(std::memory_order_relaxed) / 1000.0;
  return frames >= 4294967295.0 ? 4294967295u : (uint32_t)std::lround(frames);
}
