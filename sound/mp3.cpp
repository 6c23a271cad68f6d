/*
 * Recognises MPEG audio layer III frame headers and uses them to tell whether a buffer begins like
 * an MP3 file. mp3ParseHeader turns the four header bytes into rate, channels, bitrate and frame
 * length, and mp3LooksLike accepts an ID3 tag outright or else chains two parsed headers.
 */
#include "sound/mp3.h"

#include <cstring>

bool mp3ParseHeader(const uint8_t* d, size_t size, Mp3FrameHeader& h) {
  if (size < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return false;
  int versionBits = (d[1] >> 3) & 3, layerBits = (d[1] >> 1) & 3;
  int bitrateIndex = d[2] >> 4, rateIndex = (d[2] >> 2) & 3, padding = (d[2] >> 1) & 1;
  if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  static const uint32_t bitratesV1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const uint32_t bitratesV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const uint32_t rates[] = {44100, 48000, 32000};
  h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  h.rate = rates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
  h.channels = (d[3] >> 6) == 3 ? 1 : 2;
  h.bitrate = (h.version == 1 ? bitratesV1 : bitratesV2)[bitrateIndex] * 1000;
  h.samples = h.version == 1 ? 1152 : 576;
  // Frame length in bytes: 1152 / 8 = 144, times 128000, divided by 44100, gives 417 in integer
  // division, plus one when the frame is padded.
  h.bytes = h.samples / 8 * h.bitrate / h.rate + (uint32_t)padding;
  return h.bytes >= 4;
}

bool mp3LooksLike(const uint8_t* data, size_t size) {
  if (size >= 3 && std::memcmp(data, "ID3", 3) == 0) return true;
  Mp3FrameHeader first, second;
  if (!mp3ParseHeader(data, size, first) || first.bytes + 4 > size) return false;
  return mp3ParseHeader(data + first.bytes, size - first.bytes, second) && second.rate == first.rate;
}
