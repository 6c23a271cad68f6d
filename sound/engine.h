// The audio engine behind the BASS_* calls (sound/audio_real.cpp): devices,
// samples decoded once, streams from files and http:// addresses, and channels
// with volume, pan, frequency, slides and loops, all mixed by sound/mixer.
//
// Every function may be called from any thread; one lock serialises them. The
// output thread only renders the mixer and never takes that lock.
//
// Devices: -1 is the system's default output (followed when it changes), 0 plays
// nothing (time still passes), 1..n are the output endpoints found on the machine,
// numbered in the order first seen; a number keeps its endpoint for the whole run.
// One mix is rendered, on the current device: making another device current moves
// everything that plays to it. If the endpoint in use disappears, the output goes
// on on the default one.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t ENGINE_LOOP = 4;            // BASS_SAMPLE_LOOP
constexpr uint32_t ENGINE_AUTOFREE = 0x40000;  // BASS_STREAM_AUTOFREE
constexpr uint32_t ENGINE_ATTRIB_FREQ = 1;
constexpr uint32_t ENGINE_ATTRIB_VOL = 2;
constexpr uint32_t ENGINE_ATTRIB_PAN = 3;
constexpr uint32_t ENGINE_DEVICE_ENABLED = 1;
constexpr uint32_t ENGINE_DEVICE_DEFAULT = 2;
constexpr uint32_t ENGINE_DEVICE_INIT = 4;
constexpr uint32_t ENGINE_STOPPED = 0;
constexpr uint32_t ENGINE_PLAYING = 1;
constexpr uint32_t ENGINE_STALLED = 2;
// Voices mixed at once, all channels together.
constexpr uint32_t ENGINE_VOICES = 1024;
// File streams up to this long are decoded at once; longer ones as they play.
constexpr double ENGINE_DECODE_WHOLE_SECONDS = 30.0;
// The decoded part of a stream kept ahead of what plays.
constexpr double ENGINE_STREAM_BUFFER_SECONDS = 4.0;
// A URL stream is opened by a worker thread of its own: engineStreamCreateUrl
// returns its handle at once, and a stream played before its format is known
// starts when it is (stalled until then). The worker gives the stream up when its
// format is not known this long after it was created...
constexpr int ENGINE_URL_OPEN_MS = 10000;
// ...or when the stream was not played within this time (a stream that is not
// played is worth nothing kept: it cannot go back to its beginning).
constexpr int ENGINE_URL_UNPLAYED_MS = 10000;
// URL streams whose workers are reading at once. To open another, the oldest that
// was never played is given up; when all of them were played, no other opens.
constexpr uint32_t ENGINE_URL_STREAMS = 16;
// The ring of a URL stream holds ENGINE_STREAM_BUFFER_SECONDS of at most this many
// frames a second, whatever rate the stream declares.
constexpr uint32_t ENGINE_STREAM_RING_RATE = 96000;

struct EngineDeviceInfo {
  const char* name = nullptr;    // valid until engineFree
  const char* driver = nullptr;
  uint32_t flags = 0;            // ENGINE_DEVICE_*
};

int engineInit(int device, uint32_t frequency);
int engineSetDevice(int device);
int engineFree();
int engineGetDeviceInfo(int device, EngineDeviceInfo* info);
int engineChannelSetDevice(uint32_t channel, int device);

// `file` is a path, or with `fromMemory` the address of `length` bytes (offset added).
uint32_t engineSampleLoad(bool fromMemory, const void* file, uint64_t offset, uint32_t length, uint32_t maxPlaybacks,
                          uint32_t flags);
uint32_t engineStreamCreateFile(bool fromMemory, const void* file, uint64_t offset, uint64_t length, uint32_t flags);
uint32_t engineStreamCreateUrl(const char* url, uint32_t flags);
// A new playback of the sample; when all its playbacks exist, the one that has
// played longest is taken over (its handle ends).
uint32_t engineSampleGetChannel(uint32_t sample);
int engineSampleFree(uint32_t sample);

uint32_t engineChannelIsActive(uint32_t channel);
int engineChannelSetAttribute(uint32_t channel, uint32_t attribute, float value);
int engineChannelGetAttribute(uint32_t channel, uint32_t attribute, float* value);
// A volume slide to a negative target fades to silence and then stops the channel.
int engineChannelSlideAttribute(uint32_t channel, uint32_t attribute, float value, uint32_t milliseconds);
// Changes the flags in `mask` (ENGINE_LOOP, ENGINE_AUTOFREE); returns the flags, or
// 0xFFFFFFFF for an unknown channel.
uint32_t engineChannelFlags(uint32_t channel, uint32_t flags, uint32_t mask);
int engineChannelPlay(uint32_t channel, bool restart);
int engineChannelStop(uint32_t channel);

// Frames of a stream decoded ahead of what plays (0 for other channels).
uint32_t engineChannelBuffered(uint32_t channel);
// For measurements: the output buffer in milliseconds, 0 when closed.
double engineOutputBufferMs();
