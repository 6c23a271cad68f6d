// MP3 for URL streams: the frame header reader is portable; decoding uses the MP3
// codec that Windows provides (sound/mp3_win.cpp). Natively there is no codec.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Mp3FrameHeader {
  int version = 0;      // 1 (MPEG-1), 2 (MPEG-2) or 25 (MPEG-2.5)
  uint32_t rate = 0;    // Hz
  int channels = 0;
  uint32_t bitrate = 0; // bits per second
  uint32_t bytes = 0;   // frame length with its header
  uint32_t samples = 0; // frames of sound per MP3 frame
};

// Reads a layer III frame header at `data` (4 bytes); false when it is not one.
bool mp3ParseHeader(const uint8_t* data, size_t size, Mp3FrameHeader& header);
// True when the data begins like an MP3 file: an ID3 tag or two chained frames.
bool mp3LooksLike(const uint8_t* data, size_t size);

struct Mp3Decoder;
// A decoder, or null where no MP3 codec is available.
Mp3Decoder* mp3DecoderOpen();
// Appends the frames it can decode to `out` (16-bit interleaved, at most 2
// channels); reports their format on the first success. False on a lasting error.
bool mp3DecoderFeed(Mp3Decoder* decoder, const uint8_t* data, size_t size, std::vector<int16_t>& out, int& channels,
                    uint32_t& rate);
void mp3DecoderClose(Mp3Decoder* decoder);
