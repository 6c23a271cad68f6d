// Audio backend of the shipped program, limited for now to what start-up needs:
// BASS_Init reports whether the machine has a wave output at all. No sound is
// decoded or played yet: loads and streams fail (handle 0) and channel
// operations report failure, which the callers treat as a missing sound.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>

#include "sound/bass.h"

namespace {
std::atomic<bool> initialised{false};

bool waveOutputAvailable() {
  if (waveOutGetNumDevs() > 0) return true;
  // Some drivers (Wine on an ALSA null device among them) count no device yet
  // open the mapper; an output that opens is an output.
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 44100 * 4;
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return false;
  waveOutClose(device);
  return true;
}
}  // namespace

int BASS_Init(int device, uint32_t, uint32_t, void*, const void*) {
  // Only the default output exists here; a second initialisation fails as the
  // library's does for a device already open.
  if (device != -1 || initialised) return 0;
  if (!waveOutputAvailable()) return 0;
  initialised = true;
  return 1;
}

int BASS_SetDevice(uint32_t) { return 1; }

int BASS_Free() {
  initialised = false;
  return 1;
}

int BASS_GetDeviceInfo(uint32_t, BassDeviceInfo*) { return 0; }
int BASS_ChannelSetDevice(AudioHandle, uint32_t) { return 0; }
AudioHandle BASS_SampleLoad(int, const char*, uint64_t, uint32_t, uint32_t, uint32_t) { return 0; }
AudioHandle BASS_StreamCreateURL(const char*, uint32_t, uint32_t, void*, void*) { return 0; }
AudioHandle BASS_StreamCreateFile(int, const char*, uint64_t, uint64_t, uint32_t) { return 0; }
AudioHandle BASS_SampleGetChannel(AudioHandle, int) { return 0; }
int BASS_SampleFree(AudioHandle) { return 0; }
uint32_t BASS_ChannelIsActive(AudioHandle) { return 0; }
int BASS_ChannelSetAttribute(AudioHandle, uint32_t, float) { return 0; }
int BASS_ChannelGetAttribute(AudioHandle, uint32_t, float*) { return 0; }
int BASS_ChannelSlideAttribute(AudioHandle, uint32_t, float, uint32_t) { return 0; }
uint32_t BASS_ChannelFlags(AudioHandle, uint32_t, uint32_t) { return (uint32_t)-1; }
int BASS_ChannelPlay(AudioHandle, int) { return 0; }
int BASS_ChannelStop(AudioHandle) { return 0; }
