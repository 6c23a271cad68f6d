// The audio library of the shipped program: every BASS_* call of the client handed
// to our engine (sound/engine.h), with the library's argument conventions.
#include "sound/bass.h"
#include "sound/engine.h"

// Forwards every entry point of the audio library to the matching engine call: it drops the
// arguments the engine has no use for (init flags, window, class id, URL offset, callback, user
// data, onlyNew) and turns the library's int booleans into bool. The static_assert ties the
// library's flag and attribute numbers to the engine's, so flags and attribute ids pass through
// unchanged and any mismatch stops the build.
static_assert(BASS_SAMPLE_LOOP == ENGINE_LOOP && BASS_STREAM_AUTOFREE == ENGINE_AUTOFREE &&
              BASS_DEVICE_ENABLED == ENGINE_DEVICE_ENABLED && BASS_ATTRIB_FREQ == ENGINE_ATTRIB_FREQ &&
              BASS_ATTRIB_VOL == ENGINE_ATTRIB_VOL && BASS_ATTRIB_PAN == ENGINE_ATTRIB_PAN,
              "the library's published values");

// A frequency of 0 is handed on as it is; the engine decides what it means.
int BASS_Init(int device, uint32_t frequency, uint32_t, void*, const void*) { return engineInit(device, frequency); }

int BASS_SetDevice(uint32_t device) { return engineSetDevice((int)device); }

int BASS_Free() { return engineFree(); }

// A null `info` fails before the engine is asked; the strings are the engine's own pointers, not
// copies.
int BASS_GetDeviceInfo(uint32_t device, BassDeviceInfo* info) {
  EngineDeviceInfo found;
  if (!info || !engineGetDeviceInfo((int)device, &found)) return 0;
  info->name = found.name;
  info->driver = found.driver;
  info->flags = found.flags;
  return 1;
}

// Device numbers arrive unsigned and go on as int, so the engine sees the same number.
int BASS_ChannelSetDevice(AudioHandle channel, uint32_t device) { return engineChannelSetDevice(channel, (int)device); }

AudioHandle BASS_SampleLoad(int fromMemory, const char* file, uint64_t offset, uint32_t length,
                            uint32_t maxPlaybacks, uint32_t flags) {
  return engineSampleLoad(fromMemory != 0, file, offset, length, maxPlaybacks, flags);
}

AudioHandle BASS_StreamCreateURL(const char* url, uint32_t, uint32_t flags, void*, void*) {
  return engineStreamCreateUrl(url, flags);
}

AudioHandle BASS_StreamCreateFile(int fromMemory, const char* file, uint64_t offset, uint64_t length,
                                  uint32_t flags) {
  return engineStreamCreateFile(fromMemory != 0, file, offset, length, flags);
}

// The onlyNew argument is ignored; the engine decides whether a playback is taken over.
AudioHandle BASS_SampleGetChannel(AudioHandle sample, int) { return engineSampleGetChannel(sample); }

int BASS_SampleFree(AudioHandle sample) { return engineSampleFree(sample); }

uint32_t BASS_ChannelIsActive(AudioHandle handle) { return engineChannelIsActive(handle); }

int BASS_ChannelSetAttribute(AudioHandle channel, uint32_t attribute, float value) {
  return engineChannelSetAttribute(channel, attribute, value);
}

int BASS_ChannelGetAttribute(AudioHandle channel, uint32_t attribute, float* value) {
  return engineChannelGetAttribute(channel, attribute, value);
}

int BASS_ChannelSlideAttribute(AudioHandle channel, uint32_t attribute, float value, uint32_t milliseconds) {
  return engineChannelSlideAttribute(channel, attribute, value, milliseconds);
}

uint32_t BASS_ChannelFlags(AudioHandle channel, uint32_t flags, uint32_t mask) {
  return engineChannelFlags(channel, flags, mask);
}

// Any nonzero `restart` counts as true, e.g. 2 restarts just as 1 does.
int BASS_ChannelPlay(AudioHandle channel, int restart) { return engineChannelPlay(channel, restart != 0); }

int BASS_ChannelStop(AudioHandle channel) { return engineChannelStop(channel); }
