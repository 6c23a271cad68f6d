// Recording audio backend: every call becomes an "audio ..." record. Handles are
// numbered from 1; files are looked up so that a missing sound gives 0 as the real
// library would. Channels stay "active" until stopped.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "base/recorder.h"
#include "sound/bass.h"

namespace {
// Answers the audio library's calls without playing anything: most calls write an "audio ..." line
// through recordCall, and `channels`, guarded by audioLock, keeps just enough for later queries to
// answer consistently. Handles come from a single counter starting at 1 and are never reused. A
// load succeeds only when the file opens, so a missing sound yields 0. URL streams and played
// channels count as active until ChannelStop, and each attribute that is set or slid reads back at
// once.
std::mutex audioLock;
AudioHandle nextHandle = 1;
// What the recorder remembers of a handle, whether sample, stream or playback.
struct ChannelState {
  bool active = false;
  bool sample = false;  // a sample handle, which BASS_SampleFree frees
  // Attribute id to its last value; newHandle seeds volume, pan and frequency.
  std::map<uint32_t, float> attributes;
};
std::map<AudioHandle, ChannelState> channels;

// "%g" keeps the records short, e.g. 0.5 gives "0.5" and 44100 gives "44100".
std::string num(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

bool fileExists(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Volume 1, pan 0 and 44100 Hz are what a fresh channel reads back.
AudioHandle newHandle(bool active) {
  std::lock_guard<std::mutex> guard(audioLock);
  AudioHandle h = nextHandle++;
  channels[h].active = active;
  channels[h].attributes[BASS_ATTRIB_VOL] = 1.0f;
  channels[h].attributes[BASS_ATTRIB_PAN] = 0.0f;
  channels[h].attributes[BASS_ATTRIB_FREQ] = 44100.0f;
  return h;
}
}

int BASS_Init(int device, uint32_t frequency, uint32_t flags, void*, const void*) {
  recordCall("audio BASS_Init " + std::to_string(device) + " " + std::to_string(frequency) + " " +
             std::to_string(flags));
  // Only device -1 reports success, so initialising any real device number fails.
  return device == -1 ? 1 : 0;
}

int BASS_SetDevice(uint32_t device) {
  recordCall("audio BASS_SetDevice " + std::to_string((int)device));
  return 1;
}

int BASS_Free() {
  recordCall("audio BASS_Free");
  return 1;
}

// Not recorded; devices 1 and 2 exist and are enabled, while 0 and anything above 2 fail.
int BASS_GetDeviceInfo(uint32_t device, BassDeviceInfo* info) {
  static const char* const names[] = {"Haut-parleurs", "Casque"};
  if (device < 1 || device > 2 || !info) return 0;
  info->name = names[device - 1];
  info->driver = "record";
  info->flags = BASS_DEVICE_ENABLED;
  return 1;
}

int BASS_ChannelSetDevice(AudioHandle channel, uint32_t device) {
  recordCall("audio BASS_ChannelSetDevice " + std::to_string(channel) + " " + std::to_string((int)device));
  return 1;
}

AudioHandle BASS_SampleLoad(int, const char* file, uint64_t, uint32_t, uint32_t maxPlaybacks, uint32_t flags) {
  // The sample mark is set under a second lock, after newHandle has released its own.
  AudioHandle h = fileExists(file) ? newHandle(false) : 0;
  if (h) {
    std::lock_guard<std::mutex> guard(audioLock);
    channels[h].sample = true;
  }
  recordCall("audio BASS_SampleLoad " + std::to_string(h) + " " + std::to_string(maxPlaybacks) + " " +
             std::to_string(flags) + " " + recordText(file));
  return h;
}

AudioHandle BASS_StreamCreateURL(const char* url, uint32_t, uint32_t flags, void*, void*) {
  // No lookup: a URL stream always gets a handle and is active from the start.
  AudioHandle h = newHandle(true);
  recordCall("audio BASS_StreamCreateURL " + std::to_string(h) + " " + std::to_string(flags) + " " +
             recordText(url));
  return h;
}

AudioHandle BASS_StreamCreateFile(int, const char* file, uint64_t, uint64_t, uint32_t flags) {
  AudioHandle h = fileExists(file) ? newHandle(false) : 0;
  recordCall("audio BASS_StreamCreateFile " + std::to_string(h) + " " + std::to_string(flags) + " " +
             recordText(file));
  return h;
}

AudioHandle BASS_SampleGetChannel(AudioHandle sample, int onlyNew) {
  AudioHandle h = 0;
  {
    std::lock_guard<std::mutex> guard(audioLock);
    // `h` only marks that the handle is known; the number actually returned comes from newHandle.
    if (channels.count(sample)) h = nextHandle;
  }
  if (h) h = newHandle(false);
  recordCall("audio BASS_SampleGetChannel " + std::to_string(h) + " " + std::to_string(sample));
  return h;
}

// Not recorded, and only handles marked as samples can be freed; their playbacks stay in
// `channels`.
int BASS_SampleFree(AudioHandle sample) {
  std::lock_guard<std::mutex> guard(audioLock);
  auto it = channels.find(sample);
  if (it == channels.end() || !it->second.sample) return 0;
  channels.erase(it);
  return 1;
}

uint32_t BASS_ChannelIsActive(AudioHandle handle) {
  std::lock_guard<std::mutex> guard(audioLock);
  auto it = channels.find(handle);
  // An unknown handle reads as stopped.
  return it != channels.end() && it->second.active ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
}

int BASS_ChannelSetAttribute(AudioHandle channel, uint32_t attribute, float value) {
  // The record is written before the lookup, so calls on unknown handles appear in it too.
  recordCall("audio BASS_ChannelSetAttribute " + std::to_string(channel) + " " + std::to_string(attribute) +
             " " + num(value));
  std::lock_guard<std::mutex> guard(audioLock);
  auto it = channels.find(channel);
  if (it == channels.end()) return 0;
  it->second.attributes[attribute] = value;
  return 1;
}

int BASS_ChannelGetAttribute(AudioHandle channel, uint32_t attribute, float* value) {
  std::lock_guard<std::mutex> guard(audioLock);
  auto it = channels.find(channel);
  if (it == channels.end() || !value) return 0;
  *value = it->second.attributes[attribute];
  return 1;
}

int BASS_ChannelSlideAttribute(AudioHandle channel, uint32_t attribute, float value, uint32_t milliseconds) {
  recordCall("audio BASS_ChannelSlideAttribute " + std::to_string(channel) + " " + std::to_string(attribute) +
             " " + num(value) + " " + std::to_string(milliseconds));
  std::lock_guard<std::mutex> guard(audioLock);
  auto it = channels.find(channel);
  if (it == channels.end()) return 0;
  // The target takes effect at once; the duration is only recorded.
  it->second.attributes[attribute] = value;
  return 1;
}

uint32_t BASS_ChannelFlags(AudioHandle channel, uint32_t flags, uint32_t mask) {
  recordCall("audio BASS_ChannelFlags " + std::to_string(channel) + " " + std::to_string(flags) + " " +
             std::to_string(mask));
  // The flags are echoed back and not stored.
  return flags;
}

// `restart` is only recorded; any known channel becomes active.
int BASS_ChannelPlay(AudioHandle channel, int restart) {
  recordCall("audio BASS_ChannelPlay " + std::to_string(channel) + " " + std::to_string(restart));
  std::lock_guard<std::mutex> guard(audioLock);
  auto it = channels.find(channel);
  if (it == channels.end()) return 0;
  it->second.active = true;
  return 1;
}

int BASS_ChannelStop(AudioHandle channel) {
  recordCall("audio BASS_ChannelStop " + std::to_string(channel));
  std::lock_guard<std::mutex> guard(audioLock);
  auto it = channels.find(channel);
  // Stopping an unknown handle fails, but it has already been recorded.
  if (it == channels.end()) return 0;
  it->second.active = false;
  return 1;
}
