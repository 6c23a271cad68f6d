// Fuzz entries for Ogg Vorbis decoding (included by fuzz/entries.h): whole files as
// "play" and the feedback sounds load them, and data pushed as a URL stream
// receives it. Sizes are computed in 64 bits and checked, so the bounds these
// entries assert hold for the 32-bit program as for the 64-bit fuzz build: a decoded
// sound's values must also fit a 32-bit size.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sound/engine.h"
#include "sound/vorbis.h"

namespace fuzzentry {

inline void vorbisExpect(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

constexpr uint64_t LARGEST_32BIT_VALUES = 1u << 30;

// A whole file: decoded at once, read piece by piece, and loaded by the engine both
// as a sample and as a file stream (the feedback sounds' way, which decodes a first
// second at once when the length is unknown).
inline void vorbisFileInput(const uint8_t* data, size_t size) {
  MixerPcm pcm;
  const bool decoded = vorbisDecodeMemory(data, size, pcm);
  if (decoded) {
    vorbisExpect(pcm.channels == 1 || pcm.channels == 2, "decoded to other than one or two channels");
    vorbisExpect(pcm.rate >= VORBIS_MIN_RATE && pcm.rate <= VORBIS_MAX_RATE, "decoded at a refused rate");
    vorbisExpect(pcm.frames > 0 && pcm.frames <= vorbisWholeMaxFrames(pcm.rate), "decoded past the length limit");
    vorbisExpect((uint64_t)pcm.frames * (uint64_t)pcm.channels == pcm.data.size(), "frames and values differ");
    vorbisExpect(pcm.data.size() < LARGEST_32BIT_VALUES, "decoded sound too large for a 32-bit size");
  } else {
    vorbisExpect(pcm.data.empty() && pcm.frames == 0, "a refused sound kept decoded data");
  }
  VorbisReader reader;
  if (vorbisReaderOpen(reader, std::vector<uint8_t>(data, data + size))) {
    vorbisExpect(vorbisFormatAccepted(reader.rate, reader.channels), "reader opened a refused format");
    std::vector<int16_t> buffer(2 * 4096);
    for (int i = 0; i < 4 && vorbisReaderRead(reader, buffer.data(), 4096) > 0; ++i) {
    }
  }
  vorbisReaderClose(reader);

  if (BASS_Init(0, 44100, 0, nullptr, nullptr) != 1) return;
  // A sample is the whole file decoded again: only worth its time when it loads (a
  // refusal can take the whole length limit to find, a second of work per input)
  // and is short. A few minutes of sound, which a few kilobytes can hold, take
  // seconds to decode under the sanitizers: decoding them twice finds nothing more.
  if (decoded && pcm.frames <= 30 * pcm.rate) {
    uint32_t sample = BASS_SampleLoad(1, reinterpret_cast<const char*>(data), 0, (uint32_t)size, 4, 0);
    vorbisExpect(sample != 0, "a decodable file did not load as a sample");
    BASS_SampleFree(sample);
  }
  uint32_t stream = BASS_StreamCreateFile(1, reinterpret_cast<const char*>(data), 0, size, BASS_STREAM_AUTOFREE);
  if (stream) BASS_ChannelStop(stream);
  BASS_Free();
}

// Pushed data: the first byte chooses the size of the pieces, the rest is the
// stream. Every call appends at most the ring's worth of frames, in a format that is
// accepted; a call with a backlog is followed by a few without data, as the URL
// stream's worker drains it.
inline void vorbisPushInput(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t piece = (size_t)data[0] * 61 + 1;
  data += 1;
  size -= 1;
  VorbisPush push;
  std::vector<int16_t> out;
  bool ok = true;
  // A stream has no length limit; past 10 s of sound (a few kilobytes can hold
  // minutes) the input only repeats the same instrumented work.
  uint64_t frames = 0;
  for (size_t at = 0; ok && at < size && (push.rate == 0 || frames <= 10ull * push.rate); at += piece) {
    out.clear();
    ok = vorbisPushFeed(push, data + at, std::min(piece, size - at), out);
    for (int drains = 0;; ++drains) {
      if (push.channels > 0) frames += out.size() / (size_t)push.channels;
      if (push.rate != 0) {
        vorbisExpect(vorbisFormatAccepted(push.rate, push.channels), "push reported a refused format");
        vorbisExpect(push.channels == 1 || push.channels == 2, "push decoded to other than one or two channels");
        vorbisExpect(out.size() % (size_t)push.channels == 0, "push appended part of a frame");
        vorbisExpect(out.size() / (size_t)push.channels <= (uint64_t)VORBIS_PUSH_MAX_SECONDS * push.rate + 4096,
                     "one push decoded more than a ring");
      } else {
        vorbisExpect(out.empty(), "frames before the format was known");
      }
      vorbisExpect(push.pending.size() - push.pendingStart <= VORBIS_PUSH_MAX_PENDING, "push kept too much data");
      if (!ok || !push.backlog || drains == 16) break;
      out.clear();
      ok = vorbisPushFeed(push, nullptr, 0, out);
    }
  }
  vorbisPushClose(push);
}

}  // namespace fuzzentry
