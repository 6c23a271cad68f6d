#include "sound/sound.h"

#include <cstdio>

#include "app/state.h"
#include "app/ui.h"

bool openAudio(void* mainWindow) {
  if (!BASS_Init(-1, 44100, 0, mainWindow, nullptr)) return false;
  // Fails harmlessly when the configured device is the default one, already open.
  BASS_Init(appState.outputDevice, 44100, 0, mainWindow, nullptr);
  BASS_SetDevice((uint32_t)appState.outputDevice);
  return true;
}

void closeAudio() { BASS_Free(); }

AudioHandle playFeedbackSound(const char* name, double volume) {
  AudioHandle stream = 0;
  runOnUiThread([&] {
    char path[300];
    std::snprintf(path, sizeof path, "sounds\\%s.ogg", name);
    stream = BASS_StreamCreateFile(0, path, 0, 0, BASS_STREAM_AUTOFREE);
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, (float)(volume * (double)appState.soundVolume));
    BASS_ChannelPlay(stream, 1);
  });
  return stream;
}

// The sound cache, the play command and the volume keys arrive with the audio
// engine; until then these commands are accepted and have no audible effect.
void preloadSounds(char*) {}
int isSoundReady(const char*) { return 0; }
void setSoundVolume(int, bool) {}
void setStreamVolume(int, bool) {}
void applyOutputDevice(int) {}
extern "C" void TOVRA_STDCALL playSound(const char*, int) {}
