// Sound cache, feedback sounds, volumes and the play command.
#pragma once
#include "sound/bass.h"

#if defined(_WIN32)
#define TOVRA_STDCALL __stdcall
#define TOVRA_EXPORT __declspec(dllexport)
#else
#define TOVRA_STDCALL
#define TOVRA_EXPORT
#endif

// Plays "sounds\<name>.ogg" once at volume x soundVolume; returns the stream.
AudioHandle playFeedbackSound(const char* name, double volume);
// Opens the audio library at start-up; false when no output can be opened.
bool openAudio(void* mainWindow);
void closeAudio();
void preloadSounds(char* list);
int isSoundReady(const char* name);
void setSoundVolume(int percent, bool relative);
void setStreamVolume(int percent, bool relative);
void applyOutputDevice(int device);

// The play command; exported for modules as "playSound@8".
extern "C" TOVRA_EXPORT void TOVRA_STDCALL playSound(const char* spec, int flags);
