// The audio library: samples, streams and channels with volume, pan, frequency,
// slides and loops. Handles are 32-bit; 0 means none or failure.
//
// Two programs implement it: the audio engine (sound/engine.cpp, which plays) and
// the recording backend (sound/audio_record.cpp, which writes each call down for
// the tests). A program links exactly one of them.
#pragma once
#include <cstdint>

using AudioHandle = uint32_t;

constexpr uint32_t BASS_SAMPLE_LOOP = 4;
constexpr uint32_t BASS_STREAM_AUTOFREE = 0x40000;
constexpr uint32_t BASS_DEVICE_ENABLED = 1;
constexpr uint32_t BASS_DEVICE_DEFAULT = 2;
constexpr uint32_t BASS_DEVICE_INIT = 4;
constexpr uint32_t BASS_ACTIVE_STOPPED = 0;
constexpr uint32_t BASS_ACTIVE_PLAYING = 1;
constexpr uint32_t BASS_ACTIVE_STALLED = 2;
constexpr uint32_t BASS_ATTRIB_FREQ = 1;
constexpr uint32_t BASS_ATTRIB_VOL = 2;
constexpr uint32_t BASS_ATTRIB_PAN = 3;

struct BassDeviceInfo {
  const char* name;    // valid until BASS_Free
  const char* driver;
  uint32_t flags;      // BASS_DEVICE_*
};

int BASS_Init(int device, uint32_t frequency, uint32_t flags, void* window, const void* classId);
int BASS_SetDevice(uint32_t device);
int BASS_Free();
int BASS_GetDeviceInfo(uint32_t device, BassDeviceInfo* info);
int BASS_ChannelSetDevice(AudioHandle channel, uint32_t device);
// `file` is a path, or with `fromMemory` the address of `length` bytes (offset added).
AudioHandle BASS_SampleLoad(int fromMemory, const char* file, uint64_t offset, uint32_t length,
                            uint32_t maxPlaybacks, uint32_t flags);
AudioHandle BASS_StreamCreateURL(const char* url, uint32_t offset, uint32_t flags, void* proc, void* user);
AudioHandle BASS_StreamCreateFile(int fromMemory, const char* file, uint64_t offset, uint64_t length,
                                  uint32_t flags);
// A new playback of the sample; when all its playbacks exist, the one that has
// played longest is taken over (its handle ends).
AudioHandle BASS_SampleGetChannel(AudioHandle sample, int onlyNew);
int BASS_SampleFree(AudioHandle sample);
// BASS_ACTIVE_*.
uint32_t BASS_ChannelIsActive(AudioHandle handle);
int BASS_ChannelSetAttribute(AudioHandle channel, uint32_t attribute, float value);
int BASS_ChannelGetAttribute(AudioHandle channel, uint32_t attribute, float* value);
// A volume slide to a negative target fades to silence and then stops the channel.
int BASS_ChannelSlideAttribute(AudioHandle channel, uint32_t attribute, float value, uint32_t milliseconds);
// Changes the flags in `mask` (BASS_SAMPLE_LOOP, BASS_STREAM_AUTOFREE); returns the
// flags, or 0xFFFFFFFF for an unknown channel.
uint32_t BASS_ChannelFlags(AudioHandle channel, uint32_t flags, uint32_t mask);
int BASS_ChannelPlay(AudioHandle channel, int restart);
int BASS_ChannelStop(AudioHandle channel);
