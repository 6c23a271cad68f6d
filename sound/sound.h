// Sound cache, feedback sounds, volumes and the play command.
#pragma once
#include <cstddef>

#include "sound/bass.h"

#if defined(_WIN32)
#define TOVRA_STDCALL __stdcall
#define TOVRA_EXPORT __declspec(dllexport)
#else
#define TOVRA_STDCALL
#define TOVRA_EXPORT
#endif

// Every operation runs on the UI thread; those callable from other threads say so
// and hand themselves over with runOnUiThread.

// Plays "sounds\<name>.ogg" once at volume x soundVolume; returns the stream, 0 if
// none was made. Callable from any thread.
AudioHandle playFeedbackSound(const char* name, double volume);
// Opens the audio library at start-up; false when no output can be opened.
bool openAudio(void* mainWindow);
void closeAudio();
// Looks a sound up in the cache or loads it ("sounds/<name>.ogg", or a stream for a
// name beginning with "http://"); returns whether the name is a URL and stores the
// handle (0 on failure) in `handle` when given. A load that fails leaves no entry,
// so the next request tries again.
bool getSound(const char* name, AudioHandle* handle);
// The cache holds at most SOUND_CACHE_LIMIT sounds, whose names add up to at most
// SOUND_CACHE_NAME_BYTES: each cached name of up to 255 characters is a window
// property, that is an atom of the table the whole session shares. Beyond either
// bound the entry used least recently (played or preloaded) goes, its sample freed
// or its stream stopped; a stream still playing counts as just used.
constexpr size_t SOUND_CACHE_LIMIT = 2048;
constexpr size_t SOUND_CACHE_NAME_BYTES = 4u << 20;
// The "preload " command: loads every name of the space-separated list.
void preloadSounds(char* list);
// Lists a URL stream among the live streams (once: a stream already listed is not
// listed again).
void addLiveStream(AudioHandle stream);
// Frees every cached sample; other entries stay.
void freeCachedSamples();
// 1 when the sound is ready, 0 when not, -1 when the UI thread could not be asked.
// Callable from any thread.
int isSoundReady(const char* name);
void setSoundVolume(int percent, bool relative);
void setStreamVolume(int percent, bool relative);
void applyOutputDevice(int device);

// Flags of the play command.
constexpr int PLAY_URGENT = 1;           // plays even while the client is in the background
constexpr int PLAY_BACKGROUND_ONLY = 2;  // plays only while the client is in the background

// Plays a sound specification ("name [volume [pan [pitch]]] [loop] [slide attr
// [seconds [target]]]..."), on the UI thread. The text is not modified.
void playSoundSpec(const char* spec, int flags);
// The play command; exported for modules as "playSound@8". Callable from any
// thread: the work runs on the UI thread and the call returns when it is done.
extern "C" TOVRA_EXPORT void TOVRA_STDCALL playSound(const char* spec, int flags);
