// The audio library: samples, streams and channels with volume, pan, frequency,
// slides and loops. Handles are 32-bit; 0 means none or failure.
#pragma once
#include <cstdint>

using AudioHandle = uint32_t;

constexpr uint32_t BASS_SAMPLE_LOOP = 4;
constexpr uint32_t BASS_STREAM_AUTOFREE = 0x40000;
constexpr uint32_t BASS_DEVICE_ENABLED = 1;
constexpr uint32_t BASS_ATTRIB_FREQ = 1;
constexpr uint32_t BASS_ATTRIB_VOL = 2;
constexpr uint32_t BASS_ATTRIB_PAN = 3;

struct BassDeviceInfo {
  const char* name;
  const char* driver;
  uint32_t flags;
};

int BASS_Init(int device, uint32_t frequency, uint32_t flags, void* window, const void* classId);
int BASS_SetDevice(uint32_t device);
int BASS_Free();
int BASS_GetDeviceInfo(uint32_t device, BassDeviceInfo* info);
int BASS_ChannelSetDevice(AudioHandle channel, uint32_t device);
AudioHandle BASS_SampleLoad(int fromMemory, const char* file, uint64_t offset, uint32_t length,
                            uint32_t maxPlaybacks, uint32_t flags);
AudioHandle BASS_StreamCreateURL(const char* url, uint32_t offset, uint32_t flags, void* proc, void* user);
AudioHandle BASS_StreamCreateFile(int fromMemory, const char* file, uint64_t offset, uint64_t length,
                                  uint32_t flags);
AudioHandle BASS_SampleGetChannel(AudioHandle sample, int onlyNew);
int BASS_SampleFree(AudioHandle sample);
uint32_t BASS_ChannelIsActive(AudioHandle handle);
int BASS_ChannelSetAttribute(AudioHandle channel, uint32_t attribute, float value);
int BASS_ChannelGetAttribute(AudioHandle channel, uint32_t attribute, float* value);
int BASS_ChannelSlideAttribute(AudioHandle channel, uint32_t attribute, float value, uint32_t milliseconds);
uint32_t BASS_ChannelFlags(AudioHandle channel, uint32_t flags, uint32_t mask);
int BASS_ChannelPlay(AudioHandle channel, int restart);
int BASS_ChannelStop(AudioHandle channel);
