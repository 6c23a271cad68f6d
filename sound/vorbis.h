// Ogg Vorbis decoding with stb_vorbis: whole files held in memory, read at once or
// piece by piece, and pushed data arriving from the network. Output is 16-bit
// interleaved with at most two channels (more are folded into two).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/mixer.h"

struct stb_vorbis;

// Decodes a whole Ogg Vorbis file; false when the data is not one.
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
};
// Appends `size` bytes and decodes what it can, appending frames to `out` (only
// when their channel count and rate are those already reported). Returns false when
// the data cannot be Ogg Vorbis.
bool vorbisPushFeed(VorbisPush& push, const uint8_t* data, size_t size, std::vector<int16_t>& out);
void vorbisPushClose(VorbisPush& push);

// Float samples to 16 bits, rounded and clamped.
int16_t vorbisToS16(float value);
