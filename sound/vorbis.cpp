#include "sound/vorbis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

// stb_vorbis checks the size of a codebook's lookup table by converting floor() of
// powers to int; a hostile codebook (thousands of dimensions) makes those powers
// infinite, or not a number, and converting either to int is undefined. Here its
// floor() gives the same value for any number a valid file can give and holds the
// others to plus or minus 2^30: every comparison it makes (against entry counts
// below 2^24) comes out as it would have, and the increment after it cannot
// overflow.
static double vorbisFloor(double x) {
  if (std::isnan(x)) return 0.0;
  return std::clamp(std::floor(x), -1073741824.0, 1073741824.0);
}

#define STB_VORBIS_NO_STDIO
#define floor(x) vorbisFloor(x)
#include "stb_vorbis.h"
#undef floor

namespace {
constexpr size_t NO_STREAM = (size_t)-1;
// A frame is never this large: a decoder that makes no progress on so much data is stuck.
constexpr size_t STUCK_BYTES = 1u << 18;
// Frames one Vorbis packet decodes to at most: half the longest block (2^13).
constexpr uint32_t MOST_PACKET_FRAMES = 4096;

// The largest decoded sound, in 16-bit values, fits a 32-bit size with room to spare.
static_assert((uint64_t)VORBIS_WHOLE_MAX_SECONDS * VORBIS_WHOLE_MAX_RATE * 2 < (1u << 30));
static_assert((uint64_t)VORBIS_PUSH_MAX_SECONDS * VORBIS_MAX_RATE * 2 < (1u << 30));

// Vorbis channel orders put the front right channel third when a centre exists.
int rightChannelOf(int channels) { return channels == 2 || channels == 4 ? 1 : 2; }

int outputChannelsOf(int sourceChannels) { return sourceChannels == 1 ? 1 : 2; }

// One place catches a failed allocation: a decoded sound lives in the mixer's
// std::vector, which reports a failed allocation only by throwing std::bad_alloc,
// and the sizes come from files that may ask for more than the 32-bit program has.
template <class T>
bool reserveCaught(std::vector<T>& v, size_t count) {
  if (count <= v.capacity()) return true;
  if (count > v.max_size()) return false;
  try {
    v.reserve(count);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// Room for `need` values, doubling the capacity but never past `most` (>= need).
template <class T>
bool growTo(std::vector<T>& v, size_t need, size_t most) {
  if (need <= v.capacity()) return true;
  size_t doubled = v.capacity() > most / 2 ? most : std::max<size_t>(v.capacity() * 2, 4096);
  return reserveCaught(v, std::min(most, std::max(need, doubled)));
}

enum HeaderCheck { HEADER_SOUND, HEADER_BROKEN, HEADER_INCOMPLETE };

uint32_t read32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// stb_vorbis sizes its copies of the comment header's strings from their 32-bit
// lengths in int arithmetic, which overflows: a length near 2^31 asks for gigabytes
// or wraps to a small block written past. The lengths are checked here first, against
// the packet that holds them. The packet is the second one of the stream, and
// begins on the page after the first (which holds the identification alone). A
// comment packet over VORBIS_PUSH_MAX_PENDING (pictures of over 1 MiB) is refused.
HeaderCheck commentHeaderCheck(const uint8_t* data, size_t size) {
  constexpr size_t PAGE_HEADER = 27;
  std::vector<uint8_t> packet;
  size_t page = 0;
  for (int pageIndex = 0;; ++pageIndex) {
    if (size - page < PAGE_HEADER) return HEADER_INCOMPLETE;
    if (std::memcmp(data + page, "OggS", 4) != 0) return HEADER_BROKEN;
    const size_t segments = data[page + 26];
    if (size - page < PAGE_HEADER + segments) return HEADER_INCOMPLETE;
    const uint8_t* lacing = data + page + PAGE_HEADER;
    size_t body = page + PAGE_HEADER + segments;
    size_t bodyLength = 0;
    for (size_t i = 0; i < segments; ++i) bodyLength += lacing[i];
    if (pageIndex > 0) {
      size_t at = body;
      for (size_t i = 0; i < segments; ++i) {
        if (size - at < lacing[i]) return HEADER_INCOMPLETE;
        if (packet.size() + lacing[i] > VORBIS_PUSH_MAX_PENDING) return HEADER_BROKEN;
        if (!growTo(packet, packet.size() + lacing[i], VORBIS_PUSH_MAX_PENDING)) return HEADER_BROKEN;
        packet.insert(packet.end(), data + at, data + at + lacing[i]);
        at += lacing[i];
        if (lacing[i] < 255) {
          // The whole comment packet: type, "vorbis", vendor, count, comments.
          const size_t n = packet.size();
          if (n < 7 + 4 || packet[0] != 3) return HEADER_BROKEN;
          uint64_t offset = 7;
          uint64_t vendor = read32(&packet[offset]);
          offset += 4 + vendor;
          if (offset + 4 > n) return HEADER_BROKEN;
          uint64_t count = read32(&packet[(size_t)offset]);
          offset += 4;
          if (count > (n - offset) / 4) return HEADER_BROKEN;
          for (uint64_t c = 0; c < count; ++c) {
            if (offset + 4 > n) return HEADER_BROKEN;
            offset += 4 + (uint64_t)read32(&packet[(size_t)offset]);
            if (offset > n) return HEADER_BROKEN;
          }
          return HEADER_SOUND;
        }
      }
    }
    if (size - body < bodyLength) return HEADER_INCOMPLETE;
    page = body + bodyLength;
  }
}

stb_vorbis* openDecoder(const uint8_t* data, size_t size) {
  if (!data || size == 0 || size > (size_t)INT_MAX || commentHeaderCheck(data, size) != HEADER_SOUND) return nullptr;
  int error = 0;
  stb_vorbis* decoder = stb_vorbis_open_memory(data, (int)size, &error, nullptr);
  if (!decoder) return nullptr;
  stb_vorbis_info info = stb_vorbis_get_info(decoder);
  if (!vorbisFormatAccepted(info.sample_rate, info.channels)) {
    stb_vorbis_close(decoder);
    return nullptr;
  }
  return decoder;
}

bool openMemory(VorbisReader& reader) {
  reader.decoder = openDecoder(reader.file.data(), reader.file.size());
  if (!reader.decoder) return false;
  stb_vorbis_info info = stb_vorbis_get_info(reader.decoder);
  reader.channels = outputChannelsOf(info.channels);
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

bool vorbisFormatAccepted(uint32_t rate, int channels) {
  return rate >= VORBIS_MIN_RATE && rate <= VORBIS_MAX_RATE && channels >= VORBIS_MIN_CHANNELS &&
         channels <= VORBIS_MAX_CHANNELS;
}

uint64_t vorbisWholeMaxFrames(uint32_t rate) {
  return (uint64_t)VORBIS_WHOLE_MAX_SECONDS * std::min(rate, VORBIS_WHOLE_MAX_RATE);
}

bool vorbisReserve(std::vector<int16_t>& v, size_t count) { return reserveCaught(v, count); }
bool vorbisReserve(std::vector<uint8_t>& v, size_t count) { return reserveCaught(v, count); }

int16_t vorbisToS16(float value) {
  float scaled = value * 32767.0f;
  if (std::isnan(scaled)) return 0;
  if (scaled < -32768.0f) return -32768;
  if (scaled > 32767.0f) return 32767;
  return (int16_t)std::lrint(scaled);
}

bool vorbisDecodeMemory(const uint8_t* data, size_t size, MixerPcm& pcm) {
  std::vector<int16_t>().swap(pcm.data);
  pcm.frames = 0;
  stb_vorbis* decoder = openDecoder(data, size);
  if (!decoder) return false;
  stb_vorbis_info info = stb_vorbis_get_info(decoder);
  const int channels = outputChannelsOf(info.channels);
  const uint64_t limit = vorbisWholeMaxFrames(info.sample_rate);
  const size_t mostValues = (size_t)limit * (size_t)channels;
  // The length the last page declares; it may lie either way, so it only decides
  // the first reservation and refuses early what says it is too long.
  const uint64_t declared = stb_vorbis_stream_length_in_samples(decoder);
  bool ok = declared <= limit && reserveCaught(pcm.data, (size_t)declared * (size_t)channels);
  int16_t buffer[8192];
  const int perRead = (int)(sizeof buffer / sizeof buffer[0]) / channels * channels;
  uint64_t frames = 0;
  while (ok) {
    int n = stb_vorbis_get_samples_short_interleaved(decoder, channels, buffer, perRead);
    if (n <= 0) break;
    frames += (uint64_t)n;
    ok = frames <= limit && growTo(pcm.data, (size_t)frames * (size_t)channels, mostValues);
    if (ok) pcm.data.insert(pcm.data.end(), buffer, buffer + (size_t)n * (size_t)channels);
  }
  stb_vorbis_close(decoder);
  if (!ok || frames == 0) {
    std::vector<int16_t>().swap(pcm.data);
    return false;
  }
  pcm.channels = channels;
  pcm.rate = info.sample_rate;
  pcm.frames = (uint32_t)frames;
  return true;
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
  push.backlog = false;
  if (push.pendingStart > 0 && push.pendingStart * 2 >= push.pending.size()) {
    push.pending.erase(push.pending.begin(), push.pending.begin() + (ptrdiff_t)push.pendingStart);
    push.pendingStart = 0;
  }
  if (size > 0) {
    if (push.pending.size() - push.pendingStart > VORBIS_PUSH_MAX_PENDING - std::min(size, VORBIS_PUSH_MAX_PENDING))
      return false;
    if (!growTo(push.pending, push.pending.size() + size, push.pendingStart + 2 * VORBIS_PUSH_MAX_PENDING))
      return false;
    push.pending.insert(push.pending.end(), data, data + size);
  }
  const size_t outStart = out.size();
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
          return push.rate != 0 || push.pending.size() < VORBIS_PUSH_MAX_PENDING;
        }
        push.pendingStart = next;
        continue;
      }
      int used = 0, error = 0;
      HeaderCheck check = commentHeaderCheck(block, available);
      if (check == HEADER_INCOMPLETE) return available < VORBIS_PUSH_MAX_PENDING;
      if (check == HEADER_SOUND) push.decoder = stb_vorbis_open_pushdata(block, length, &used, &error, nullptr);
      if (!push.decoder) {
        if (error == VORBIS_need_more_data) return available < VORBIS_PUSH_MAX_PENDING;
        size_t next = nextStreamStart(push.pending, push.pendingStart + 1);
        push.pendingStart = next == NO_STREAM ? push.pending.size() : next;
        if (next == NO_STREAM) return push.rate != 0;
        continue;
      }
      stb_vorbis_info info = stb_vorbis_get_info(push.decoder);
      if (!vorbisFormatAccepted(info.sample_rate, info.channels)) {
        stb_vorbis_close(push.decoder);
        push.decoder = nullptr;
        // The format the ring is made for is the first stream's; a later stream of
        // a refused format is skipped as one of another format would be.
        if (push.rate == 0) return false;
        size_t next = nextStreamStart(push.pending, push.pendingStart + 1);
        push.pendingStart = next == NO_STREAM ? push.pending.size() : next;
        continue;
      }
      push.pendingStart += (size_t)used;
      if (push.rate == 0) {
        push.channels = outputChannelsOf(info.channels);
        push.rate = info.sample_rate;
      }
      push.sourceChannels = info.channels;
      continue;
    }
    // One call decodes at most the ring's worth; the rest waits for the next call.
    const uint64_t most = std::max<uint64_t>((uint64_t)VORBIS_PUSH_MAX_SECONDS * push.rate, MOST_PACKET_FRAMES);
    const uint64_t appended = (out.size() - outStart) / (size_t)push.channels;
    if (appended + MOST_PACKET_FRAMES > most) {
      push.backlog = true;
      return true;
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
    if (info.sample_rate != push.rate || outputChannelsOf(channels) != push.channels) continue;
    const uint32_t frames = std::min<uint32_t>((uint32_t)samples, MOST_PACKET_FRAMES);
    const size_t mostValues = outStart + (size_t)most * (size_t)push.channels;
    if (!growTo(out, out.size() + (size_t)frames * (size_t)push.channels, mostValues)) return false;
    int right = rightChannelOf(channels);
    for (uint32_t i = 0; i < frames; ++i) {
      out.push_back(vorbisToS16(output[0][i]));
      if (push.channels == 2) out.push_back(vorbisToS16(output[right][i]));
    }
  }
}

void vorbisPushClose(VorbisPush& push) {
  if (push.decoder) stb_vorbis_close(push.decoder);
  push.decoder = nullptr;
  push.backlog = false;
  push.pending.clear();
  push.pendingStart = 0;
}
