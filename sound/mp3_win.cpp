// MP3 decoding with the MPEG Layer-3 codec that Windows provides, reached through
// the Audio Compression Manager (msacm32.dll, loaded at run time). Frames are
// handed to the codec one at a time; frames in another format than the first are
// skipped, as one stream keeps one format.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cstring>

#include "sound/mp3.h"

namespace {
// A parsed frame longer than this is treated as no frame at all, which keeps every frame copied to
// the codec within `source`.
constexpr size_t MAX_FRAME = 2881;        // the largest layer III frame
constexpr DWORD OUTPUT_BYTES = 1152 * 2 * 2 * 4;
// Once the bytes held back between feeds reach this, mp3DecoderFeed reports a lasting error.
constexpr size_t MAX_PENDING = 1u << 20;  // bytes kept while looking for frames

using OpenFn = MMRESULT(WINAPI*)(LPHACMSTREAM, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, LPWAVEFILTER, DWORD_PTR,
                                 DWORD_PTR, DWORD);
using HeaderFn = MMRESULT(WINAPI*)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
using CloseFn = MMRESULT(WINAPI*)(HACMSTREAM, DWORD);
}  // namespace

// Holds the five codec entry points resolved at open, one conversion stream and its header set up
// from the first complete frame, and the input not yet decoded. A null stream means no complete
// frame has been seen yet.
struct Mp3Decoder {
  HMODULE library = nullptr;
  OpenFn open = nullptr;
  HeaderFn prepare = nullptr;
  HeaderFn convert = nullptr;
  HeaderFn unprepare = nullptr;
  CloseFn close = nullptr;
  HACMSTREAM stream = nullptr;
  ACMSTREAMHEADER header = {};
  BYTE source[MAX_FRAME] = {};
  BYTE target[OUTPUT_BYTES] = {};
  std::vector<uint8_t> pending;
  size_t skipTag = 0;  // bytes of an ID3 tag still to skip
  bool started = false;
  int channels = 0;
  uint32_t rate = 0;
};

namespace {
// Opens a conversion from the format of `frame` to 16-bit PCM at the same rate and channels, then
// prepares the one header that every later conversion reuses. On either failure the stream is left
// null and feeding fails.
bool openCodec(Mp3Decoder& d, const Mp3FrameHeader& frame) {
  MPEGLAYER3WAVEFORMAT in = {};
  in.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  in.wfx.nChannels = (WORD)frame.channels;
  in.wfx.nSamplesPerSec = frame.rate;
  in.wfx.nAvgBytesPerSec = frame.bitrate / 8;
  in.wfx.nBlockAlign = 1;
  in.wfx.wBitsPerSample = 0;
  in.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  in.wID = MPEGLAYER3_ID_MPEG;
  in.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
  in.nBlockSize = (WORD)frame.bytes;
  in.nFramesPerBlock = 1;
  in.nCodecDelay = 0;
  WAVEFORMATEX out = {};
  out.wFormatTag = WAVE_FORMAT_PCM;
  out.nChannels = (WORD)frame.channels;
  out.nSamplesPerSec = frame.rate;
  out.wBitsPerSample = 16;
  out.nBlockAlign = (WORD)(2 * frame.channels);
  out.nAvgBytesPerSec = out.nBlockAlign * frame.rate;
  if (d.open(&d.stream, nullptr, &in.wfx, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
    d.stream = nullptr;
    return false;
  }
  d.header.cbStruct = sizeof d.header;
  d.header.pbSrc = d.source;
  d.header.cbSrcLength = sizeof d.source;
  d.header.pbDst = d.target;
  d.header.cbDstLength = sizeof d.target;
  if (d.prepare(d.stream, &d.header, 0) != MMSYSERR_NOERROR) {
    d.close(d.stream, 0);
    d.stream = nullptr;
    return false;
  }
  d.channels = frame.channels;
  d.rate = frame.rate;
  return true;
}

// A frame the codec rejects adds nothing. The output is cut to whole frames: 4607 bytes used give
// 2303 samples, of which 2302 are kept in stereo.
void decodeFrame(Mp3Decoder& d, const uint8_t* frame, uint32_t bytes, std::vector<int16_t>& out) {
  std::memcpy(d.source, frame, bytes);
  d.header.cbSrcLength = bytes;
  d.header.cbDstLengthUsed = 0;
  if (d.convert(d.stream, &d.header, ACM_STREAMCONVERTF_BLOCKALIGN) != MMSYSERR_NOERROR) return;
  size_t samples = std::min<DWORD>(d.header.cbDstLengthUsed, sizeof d.target) / 2;
  const int16_t* pcm = reinterpret_cast<const int16_t*>(d.target);
  out.insert(out.end(), pcm, pcm + samples - samples % (size_t)d.channels);
}
}  // namespace

// A missing entry point, or a library that does not load, yields null, as where no codec exists.
Mp3Decoder* mp3DecoderOpen() {
  Mp3Decoder* d = new Mp3Decoder;
  d->library = LoadLibraryA("msacm32.dll");
  if (d->library) {
    d->open = reinterpret_cast<OpenFn>(GetProcAddress(d->library, "acmStreamOpen"));
    d->prepare = reinterpret_cast<HeaderFn>(GetProcAddress(d->library, "acmStreamPrepareHeader"));
    d->convert = reinterpret_cast<HeaderFn>(GetProcAddress(d->library, "acmStreamConvert"));
    d->unprepare = reinterpret_cast<HeaderFn>(GetProcAddress(d->library, "acmStreamUnprepareHeader"));
    d->close = reinterpret_cast<CloseFn>(GetProcAddress(d->library, "acmStreamClose"));
  }
  if (!d->open || !d->prepare || !d->convert || !d->unprepare || !d->close) {
    mp3DecoderClose(d);
    return nullptr;
  }
  return d;
}

bool mp3DecoderFeed(Mp3Decoder* d, const uint8_t* data, size_t size, std::vector<int16_t>& out, int& channels,
                    uint32_t& rate) {
  if (!d) return false;
  d->pending.insert(d->pending.end(), data, data + size);
  size_t at = 0;
  // An ID3v2 header is ten bytes, and its size sits in the low seven bits of bytes 6 to 9: 00 00
  // 02 01 gives 2 * 128 + 1 = 257, so 267 bytes are skipped.
  if (!d->started && d->pending.size() >= 10 && std::memcmp(d->pending.data(), "ID3", 3) == 0) {
    const uint8_t* h = d->pending.data();
    d->skipTag = 10 + (((size_t)h[6] & 0x7F) << 21 | ((size_t)h[7] & 0x7F) << 14 | ((size_t)h[8] & 0x7F) << 7 |
                       ((size_t)h[9] & 0x7F));
  }
  // Until ten bytes have arrived nothing is decided; after that the tag check never runs again.
  if (!d->started && d->pending.size() < 10) return true;
  d->started = true;
  // A tag longer than what has arrived is skipped across later feeds through skipTag.
  size_t skip = std::min(d->skipTag, d->pending.size());
  at += skip;
  d->skipTag -= skip;
  while (at + 4 <= d->pending.size()) {
    Mp3FrameHeader frame;
    if (!mp3ParseHeader(d->pending.data() + at, d->pending.size() - at, frame) || frame.bytes > MAX_FRAME) {
      ++at;  // not at a frame: look for the next sync
      continue;
    }
    // An incomplete frame stays in pending until more bytes arrive.
    if (at + frame.bytes > d->pending.size()) break;
    // A codec that will not open is a lasting error.
    if (!d->stream && !openCodec(*d, frame)) return false;
    if (frame.rate == d->rate && frame.channels == d->channels) decodeFrame(*d, d->pending.data() + at, frame.bytes, out);
    at += frame.bytes;
  }
  d->pending.erase(d->pending.begin(), d->pending.begin() + (ptrdiff_t)at);
  if (d->stream) {
    channels = d->channels;
    rate = d->rate;
  }
  return d->pending.size() < MAX_PENDING;
}

void mp3DecoderClose(Mp3Decoder* d) {
  if (!d) return;
  if (d->stream) {
    // The header is unprepared with the source length it had when prepared.
    d->header.cbSrcLength = sizeof d->source;
    d->unprepare(d->stream, &d->header, 0);
    d->close(d->stream, 0);
  }
  if (d->library) FreeLibrary(d->library);
  delete d;
}
