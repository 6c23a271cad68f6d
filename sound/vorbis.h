// Ogg Vorbis decoding with stb_vorbis: whole files held in memory, read at once or
// piece by piece, and pushed data arriving from the network. Output is 16-bit
// interleaved with at most two channels (more are folded into two).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/mixer.h"

struct stb_vorbis;

// Formats decoded; a file or stream declaring another is refused as not Vorbis.
// 384 kHz is the highest rate sound devices play; eight channels are 7.1.
constexpr uint32_t VORBIS_MIN_RATE = 1;
constexpr uint32_t VORBIS_MAX_RATE = 384000;
constexpr int VORBIS_MIN_CHANNELS = 1;
constexpr int VORBIS_MAX_CHANNELS = 8;
bool vorbisFormatAccepted(uint32_t rate, int channels);

// Longest file decoded whole: ten minutes at its rate. Rates above 48 kHz get the
// frames of ten minutes at 48 kHz, so that no file needs more than about 110 MB
// of the 32-bit program's memory. Longer files are refused: a sound of a few KB
// can decode to this much, and it is all held in memory for as long as cached.
// The fuzz build scales it down: instrumented, a ten-minute sound takes a minute
// to decode, and the limit's paths are the same at any length.
#ifndef TOVRA_VORBIS_WHOLE_MAX_SECONDS
#define TOVRA_VORBIS_WHOLE_MAX_SECONDS 600
#endif
constexpr uint32_t VORBIS_WHOLE_MAX_SECONDS = TOVRA_VORBIS_WHOLE_MAX_SECONDS;
constexpr uint32_t VORBIS_WHOLE_MAX_RATE = 48000;
uint64_t vorbisWholeMaxFrames(uint32_t rate);

// Most audio one vorbisPushFeed call decodes, in seconds at the stream's rate: what
// the ring a stream plays from holds (ENGINE_STREAM_BUFFER_SECONDS).
constexpr uint32_t VORBIS_PUSH_MAX_SECONDS = 4;
// Most data a push keeps waiting to be decoded; a stream that needs more is refused.
constexpr size_t VORBIS_PUSH_MAX_PENDING = 1u << 20;

// Grows `v`'s capacity to at least `count` elements; false, with `v` unchanged, when
// the memory is not there.
bool vorbisReserve(std::vector<int16_t>& v, size_t count);
bool vorbisReserve(std::vector<uint8_t>& v, size_t count);

// Decodes a whole Ogg Vorbis file; false when the data is not one, when its format
// is refused, when it decodes to more than vorbisWholeMaxFrames, or when the memory
// for it is not there.
bool vorbisDecodeMemory(const uint8_t* data, size_t size, MixerPcm& pcm);

// A file read piece by piece; owns a copy of the file's bytes.
struct VorbisReader {
  std::vector<uint8_t> file;
  stb_vorbis* decoder = nullptr;
  int channels = 0;  // output channels, 1 or 2
  uint32_t rate = 0;
};
bool vorbisReaderOpen(VorbisReader& reader, std::vector<uint8_t> file);
// Reads up to `maxFrames` frames; 0 at the end of the file.
uint32_t vorbisReaderRead(VorbisReader& reader, int16_t* out, uint32_t maxFrames);
bool vorbisReaderRewind(VorbisReader& reader);
// Frames in the file as its last page tells; 0 when unknown.
uint32_t vorbisReaderLength(VorbisReader& reader);
void vorbisReaderClose(VorbisReader& reader);

// Data pushed as it arrives. A decoding error starts over at the next stream
// header in the data, which also follows chained streams (radio programmes).
struct VorbisPush {
  std::vector<uint8_t> pending;
  size_t pendingStart = 0;
  stb_vorbis* decoder = nullptr;
  int channels = 0;  // output channels once the headers are read
  uint32_t rate = 0;
  int sourceChannels = 0;
  bool backlog = false;  // decoded frames were left for the next call
};
// Appends `size` bytes and decodes what it can, appending frames to `out` (only
// when their channel count and rate are those already reported). One call appends
// at most VORBIS_PUSH_MAX_SECONDS of frames: what is left waits, `backlog` is then
// set, and a call without data (size 0) goes on with it. Returns false when the
// data cannot be Ogg Vorbis, when the first stream's format is refused, when more
// than VORBIS_PUSH_MAX_PENDING bytes would wait, or when memory runs out.
bool vorbisPushFeed(VorbisPush& push, const uint8_t* data, size_t size, std::vector<int16_t>& out);
void vorbisPushClose(VorbisPush& push);

// Float samples to 16 bits, rounded and clamped.
int16_t vorbisToS16(float value);
