#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

void advance(MixerRamp& ramp, uint32_t frames) {
  if (ramp.left == 0) return;
  if (frames >= ramp.left) {
    ramp.value = ramp.target;
    ramp.left = 0;
  } else {
    ramp.value += ramp.step * (float)frames;
    ramp.left -= frames;
  }
}

uint32_t rampFrames(const Mixer& mixer) { return std::max(1u, mixerFramesOf(mixer, MIXER_RAMP_MS)); }

uint64_t stepOf(float frequency, uint32_t rate) {
  uint64_t step = (uint64_t)((double)frequency / (double)rate * (double)ONE);
  return step ? step : 1;
}

// Interpolates k frames from `d`, whose frame pos>>32 and the one after it must be
// readable for every frame rendered, and adds them to `out` with gains moving by
// dL and dR per frame.
template <int C>
void mixFrames(const int16_t* d, uint64_t& pos, uint64_t step, uint32_t k, float* out, float& gL, float dL,
               float& gR, float dR) {
  uint64_t p = pos;
  float l = gL, r = gR;
  for (uint32_t i = 0; i < k; ++i) {
    size_t idx = (size_t)(p >> 32) * C;
    float f = (float)(int32_t)((uint32_t)p >> 1) * FRACTION_SCALE;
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
    l += dL;
    r += dR;
    p += step;
  }
  pos = p;
  gL = l;
  gR = r;
}

void mixFramesOf(int channels, const int16_t* d, uint64_t& pos, uint64_t step, uint32_t k, float* out,
                 float& gL, float dL, float& gR, float dR) {
  if (channels == 1)
    mixFrames<1>(d, pos, step, k, out, gL, dL, gR, dR);
  else
    mixFrames<2>(d, pos, step, k, out, gL, dL, gR, dR);
}

// One frame interpolated between frames a and b (b may be null: silence).
void mixOne(int channels, const int16_t* a, const int16_t* b, uint64_t pos, float* out, float& gL, float dL,
            float& gR, float dR) {
  float f = (float)(int32_t)((uint32_t)pos >> 1) * FRACTION_SCALE;
  float a0 = a[0], a1 = channels == 2 ? a[1] : a[0];
  float b0 = b ? b[0] : 0.0f, b1 = b ? (channels == 2 ? b[1] : b[0]) : 0.0f;
  out[0] += (a0 + (b0 - a0) * f) * gL;
  out[1] += (a1 + (b1 - a1) * f) * gR;
  gL += dL;
  gR += dR;
}

// Renders up to n frames of a decoded sound; fewer when it ends (not looping).
uint32_t renderPcm(MixerVoice& v, float* out, uint32_t n, uint64_t step, float& gL, float dL, float& gR, float dR) {
  const MixerPcm& pcm = *v.pcm;
  const int16_t* d = pcm.data.data();
  const int c = pcm.channels;
  const uint64_t end = (uint64_t)pcm.frames << 32;
  const uint64_t lastPair = (uint64_t)(pcm.frames - 1) << 32;
  uint32_t done = 0;
  while (done < n) {
    if (v.pos < lastPair) {
      uint64_t k = (lastPair - 1 - v.pos) / step + 1;
      uint32_t count = (uint32_t)std::min<uint64_t>(k, n - done);
      mixFramesOf(c, d, v.pos, step, count, out + 2 * done, gL, dL, gR, dR);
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
    mixOne(c, a, b, v.pos, out + 2 * done, gL, dL, gR, dR);
    v.pos += step;
    ++done;
  }
  return done;
}

// Renders up to n frames of a stream; fewer when its frames run out.
uint32_t renderRing(MixerVoice& v, float* out, uint32_t n, uint64_t step, float& gL, float dL, float& gR, float dR) {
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
      uint64_t k = (limit - local) / step + 1;
      uint32_t count = (uint32_t)std::min<uint64_t>(k, n - done);
      mixFramesOf(c, d + offset * c, local, step, count, out + 2 * done, gL, dL, gR, dR);
      v.pos = (idx << 32) + local;
      done += count;
      continue;
    }
    if (idx + 1 == avail && finished) {
      const int16_t* a = d + ((read + idx) & mask) * c;
      mixOne(c, a, nullptr, v.pos, out + 2 * done, gL, dL, gR, dR);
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
  uint32_t done = 0;
  while (done < frames && v.state == MIXER_PLAYING) {
    uint32_t n = std::min(MIXER_SUBBLOCK, frames - done);
    uint64_t step = stepOf(v.param[mixerParam(BASS_ATTRIB_FREQ)].value, rate);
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
    float limit = (float)n * scale * SAMPLE_SCALE * 1.001f * std::max(1.0f / (float)ramp, envelopeRate);
    tL = std::clamp(tL, gL - limit, gL + limit);
    tR = std::clamp(tR, gR - limit, gR + limit);
    float dL = (tL - gL) / (float)n, dR = (tR - gR) / (float)n;
    uint32_t got = v.pcm ? renderPcm(v, acc + 2 * done, n, step, gL, dL, gR, dR)
                         : renderRing(v, acc + 2 * done, n, step, gL, dL, gR, dR);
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
  (void)mixer;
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
