#include "sound/vorbis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#define STB_VORBIS_NO_STDIO
#include "stb_vorbis.h"

namespace {
constexpr size_t NO_STREAM = (size_t)-1;
// A frame is never this large: a decoder that makes no progress on so much data is stuck.
constexpr size_t STUCK_BYTES = 1u << 18;

// Vorbis channel orders put the front right channel third when a centre exists.
int rightChannelOf(int channels) { return channels == 2 || channels == 4 ? 1 : 2; }

bool openMemory(VorbisReader& reader) {
  if (reader.file.empty() || reader.file.size() > (size_t)INT_MAX) return false;
  int error = 0;
  reader.decoder = stb_vorbis_open_memory(reader.file.data(), (int)reader.file.size(), &error, nullptr);
  if (!reader.decoder) return false;
  stb_vorbis_info info = stb_vorbis_get_info(reader.decoder);
  if (info.channels < 1 || info.sample_rate == 0) {
    vorbisReaderClose(reader);
    return false;
  }
  reader.channels = info.channels == 1 ? 1 : 2;
  reader.rate = info.sample_rate;
  return true;
}

// Finds the next page that begins a logical stream, at or after `from`.
size_t nextStreamStart(const std::vector<uint8_t>& data, size_t from) {
  for (size_t i = from; i + 6 <= data.size(); ++i)
    if (std::memcmp(&data[i], "OggS", 4) == 0 && data[i + 4] == 0 && (data[i + 5] & 2)) return i;
  return NO_STREAM;
}
}  // namespace

int16_t vorbisToS16(float value) {
  float scaled = value * 32767.0f;
  if (std::isnan(scaled)) return 0;
  if (scaled < -32768.0f) return -32768;
  if (scaled > 32767.0f) return 32767;
  return (int16_t)std::lrint(scaled);
}

bool vorbisDecodeMemory(const uint8_t* data, size_t size, MixerPcm& pcm) {
  VorbisReader reader;
  if (!vorbisReaderOpen(reader, std::vector<uint8_t>(data, data + size))) return false;
  pcm.channels = reader.channels;
  pcm.rate = reader.rate;
  pcm.data.clear();
  unsigned length = stb_vorbis_stream_length_in_samples(reader.decoder);
  if (length > 0 && length < (1u << 28)) pcm.data.reserve((size_t)length * reader.channels);
  int16_t buffer[8192];
  uint32_t perRead = (uint32_t)(sizeof buffer / sizeof buffer[0]) / reader.channels;
  while (uint32_t frames = vorbisReaderRead(reader, buffer, perRead))
    pcm.data.insert(pcm.data.end(), buffer, buffer + (size_t)frames * reader.channels);
  vorbisReaderClose(reader);
  pcm.frames = (uint32_t)(pcm.data.size() / pcm.channels);
  return pcm.frames > 0;
}

bool vorbisReaderOpen(VorbisReader& reader, std::vector<uint8_t> file) {
  vorbisReaderClose(reader);
  reader.file = std::move(file);
  return openMemory(reader);
}

uint32_t vorbisReaderRead(VorbisReader& reader, int16_t* out, uint32_t maxFrames) {
  if (!reader.decoder || maxFrames == 0) return 0;
  int shorts = (int)std::min<uint32_t>(maxFrames, INT_MAX / 2) * reader.channels;
  int frames = stb_vorbis_get_samples_short_interleaved(reader.decoder, reader.channels, out, shorts);
  return frames > 0 ? (uint32_t)frames : 0;
}

bool vorbisReaderRewind(VorbisReader& reader) {
  return reader.decoder && stb_vorbis_seek_start(reader.decoder) != 0;
}

uint32_t vorbisReaderLength(VorbisReader& reader) {
  return reader.decoder ? stb_vorbis_stream_length_in_samples(reader.decoder) : 0;
}

void vorbisReaderClose(VorbisReader& reader) {
  if (reader.decoder) stb_vorbis_close(reader.decoder);
  reader.decoder = nullptr;
}

bool vorbisPushFeed(VorbisPush& push, const uint8_t* data, size_t size, std::vector<int16_t>& out) {
  if (push.pendingStart > 0 && push.pendingStart * 2 >= push.pending.size()) {
    push.pending.erase(push.pending.begin(), push.pending.begin() + (ptrdiff_t)push.pendingStart);
    push.pendingStart = 0;
  }
  push.pending.insert(push.pending.end(), data, data + size);
  for (;;) {
    size_t available = push.pending.size() - push.pendingStart;
    int length = (int)std::min<size_t>(available, INT_MAX);
    const uint8_t* block = push.pending.data() + push.pendingStart;
    if (!push.decoder) {
      if (available < 4) return true;
      if (std::memcmp(block, "OggS", 4) != 0) {
        size_t next = nextStreamStart(push.pending, push.pendingStart + 1);
        if (next == NO_STREAM) {
          // Keep the tail: a page header may be cut between two pieces.
          push.pendingStart = push.pending.size() - std::min<size_t>(available, 5);
          return push.rate != 0 || push.pending.size() < (1u << 20);
        }
        push.pendingStart = next;
        continue;
      }
      int used = 0, error = 0;
      push.decoder = stb_vorbis_open_pushdata(block, length, &used, &error, nullptr);
      if (!push.decoder) {
        if (error == VORBIS_need_more_data) return available < (1u << 20);
        size_t next = nextStreamStart(push.pending, push.pendingStart + 1);
        push.pendingStart = next == NO_STREAM ? push.pending.size() : next;
        if (next == NO_STREAM) return push.rate != 0;
        continue;
      }
      push.pendingStart += (size_t)used;
      stb_vorbis_info info = stb_vorbis_get_info(push.decoder);
      int channels = info.channels == 1 ? 1 : 2;
      if (push.rate == 0) {
        push.channels = channels;
        push.rate = info.sample_rate;
      }
      push.sourceChannels = info.channels;
      continue;
    }
    // The first page of another stream ends this one (a chain of streams).
    bool chained = available >= 6 && std::memcmp(block, "OggS", 4) == 0 && (block[5] & 2);
    int channels = 0, samples = 0, used = 0;
    float** output = nullptr;
    if (!chained) used = stb_vorbis_decode_frame_pushdata(push.decoder, block, length, &channels, &output, &samples);
    if (!chained && used == 0 && samples == 0 && available < STUCK_BYTES) return true;
    if (chained || (used == 0 && samples == 0)) {
      // Start over at the next stream header; a stuck decoder skips its data.
      stb_vorbis_close(push.decoder);
      push.decoder = nullptr;
      size_t next = nextStreamStart(push.pending, push.pendingStart + (chained ? 0 : 1));
      push.pendingStart = next == NO_STREAM ? push.pending.size() : next;
      continue;
    }
    push.pendingStart += (size_t)used;
    if (samples <= 0 || channels <= 0) continue;
    stb_vorbis_info info = stb_vorbis_get_info(push.decoder);
    // Frames in another format than the first stream's cannot join the same ring.
    if (info.sample_rate != push.rate || (channels == 1 ? 1 : 2) != push.channels) continue;
    int right = rightChannelOf(channels);
    for (int i = 0; i < samples; ++i) {
      out.push_back(vorbisToS16(output[0][i]));
      if (push.channels == 2) out.push_back(vorbisToS16(output[right][i]));
    }
  }
}

void vorbisPushClose(VorbisPush& push) {
  if (push.decoder) stb_vorbis_close(push.decoder);
  push.decoder = nullptr;
  push.pending.clear();
  push.pendingStart = 0;
}
