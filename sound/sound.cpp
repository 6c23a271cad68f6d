#include "sound/sound.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/props.h"
#include "base/state.h"
#include "base/text.h"
#include "base/ui.h"

namespace {
constexpr uint32_t SAMPLE_FLAGS = 0x20010;  // software mixing, takeover of the longest-playing
constexpr uint32_t SAMPLE_PLAYBACKS = 128;
constexpr float MIN_STREAM_VOLUME = 0.01f;
constexpr double DEFAULT_SLIDE_SECONDS = 5.0;

bool isUrl(const char* name) { return startsWith(name, "http://"); }

// Active streams moved to the front in one trim at most, as many as the audio
// engine plays at once: past them, the least recent entry goes all the same.
constexpr int CACHE_REFRESH_LIMIT = 16;

// The index key: ASCII letters in lower case, as window property names compare.
std::string cacheKey(const char* name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return key;
}

bool isPropName(const std::string& name) { return name.size() <= PROP_NAME_LIMIT; }

// The handle an entry stands for: a property's value for a short name.
AudioHandle entryHandle(const SoundCacheEntry& entry) {
  return isPropName(entry.name) ? (AudioHandle)windowPropGet(entry.name.c_str()) : entry.handle;
}

// Short names are read from their window property, long ones from the index.
AudioHandle cacheGet(const char* name, const std::string& key) {
  if (isPropName(key)) return (AudioHandle)windowPropGet(name);
  auto found = appState.soundCache.index.find(key);
  return found == appState.soundCache.index.end() ? 0 : found->second->handle;
}

void cacheTouch(const std::string& key) {
  SoundCache& cache = appState.soundCache;
  auto found = cache.index.find(key);
  if (found != cache.index.end()) cache.entries.splice(cache.entries.begin(), cache.entries, found->second);
}

// Forgets an entry without freeing what it holds.
void cacheForget(const std::string& key) {
  SoundCache& cache = appState.soundCache;
  auto found = cache.index.find(key);
  if (found == cache.index.end()) return;
  cache.nameBytes -= found->second->name.size();
  cache.entries.erase(found->second);
  cache.index.erase(found);
}

// Removes an entry of the cache; a property the cache did not set (a module's
// entry) stays.
void cacheRemove(const char* name, const std::string& key) {
  if (!appState.soundCache.index.count(key)) return;
  if (isPropName(key)) windowPropRemove(name);
  cacheForget(key);
}

// Brings the cache within its bounds, never dropping `newest`.
void cacheTrim(std::list<SoundCacheEntry>::iterator newest) {
  SoundCache& cache = appState.soundCache;
  int refreshed = 0;
  while (cache.entries.size() > 1 &&
         (cache.entries.size() > SOUND_CACHE_LIMIT || cache.nameBytes > SOUND_CACHE_NAME_BYTES)) {
    auto last = std::prev(cache.entries.end());
    if (last == newest) {
      // Reached again after the streams moved to the front were passed.
      cache.entries.splice(cache.entries.begin(), cache.entries, last);
      continue;
    }
    AudioHandle handle = entryHandle(*last);
    bool stream = isUrl(last->name.c_str());
    if (stream && handle && refreshed < CACHE_REFRESH_LIMIT && BASS_ChannelIsActive(handle)) {
      cache.entries.splice(cache.entries.begin(), cache.entries, last);
      ++refreshed;
      continue;
    }
    if (stream)
      BASS_ChannelStop(handle);
    else
      BASS_SampleFree(handle);
    std::string name = last->name;
    if (isPropName(name)) windowPropRemove(name.c_str());
    cacheForget(cacheKey(name.c_str()));
  }
}

void cachePut(const char* name, const std::string& key, AudioHandle handle) {
  SoundCache& cache = appState.soundCache;
  auto found = cache.index.find(key);
  if (found != cache.index.end()) {
    found->second->handle = handle;
    cache.entries.splice(cache.entries.begin(), cache.entries, found->second);
  } else {
    cache.entries.push_front(SoundCacheEntry{name, handle});
    cache.index.emplace(key, cache.entries.begin());
    cache.nameBytes += cache.entries.front().name.size();
  }
  if (isPropName(key)) windowPropSet(name, handle);
  cacheTrim(cache.entries.begin());
}

float clampFloat(float value, float low, float high) { return value < low ? low : value > high ? high : value; }

// Tokens of a specification: runs of spaces separate them (a tab belongs to a token).
std::vector<const char*> splitSpec(std::string& text) {
  std::vector<const char*> tokens;
  char* p = text.data();
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    tokens.push_back(p);
    while (*p && *p != ' ') ++p;
    if (*p) *p++ = '\0';
  }
  return tokens;
}

bool inBackground(int flags) {
  return !(flags & PLAY_URGENT) && !uiMainWindowActive() && appState.modalBoxOpen == 0;
}

// |pan| of 2, 3, 4 ... names grid column 0, 1, 2 ...: the sound sits left or right
// of centre by twice that column's distance from the current entry's column, over
// the number of columns; a negative pan mirrors it. A menu without columns leaves
// the pan as it is (there is no grid to place it in).
float menuRelativePan(float pan) {
  const Menu* menu = appState.currentMenu;
  if (!menu || menu->columns <= 0) return pan;
  float p = std::trunc(pan);
  float a = std::fabs(p);
  float s = std::trunc(pan / a);
  int r = menu->selected % menu->columns;
  float result = s * 2.0f * (a - 2.0f - (float)r) / (float)menu->columns;
  return clampFloat(result, -1.0f, 1.0f);
}

// Milliseconds of a slide: truncated toward zero, never negative.
uint32_t slideMilliseconds(float seconds) {
  double ms = std::trunc((double)seconds * 1000.0);
  if (!(ms > 0.0)) return 0;
  return ms >= 4294967295.0 ? 4294967295u : (uint32_t)ms;
}

void scaleFrequency(AudioHandle channel, float semitones, bool slide, uint32_t milliseconds) {
  float frequency = 0.0f;
  BASS_ChannelGetAttribute(channel, BASS_ATTRIB_FREQ, &frequency);
  float target = (float)((double)frequency * std::pow(2.0, (double)semitones / 12.0));
  if (slide)
    BASS_ChannelSlideAttribute(channel, BASS_ATTRIB_FREQ, target, milliseconds);
  else
    BASS_ChannelSetAttribute(channel, BASS_ATTRIB_FREQ, target);
}
}  // namespace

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
    std::string path = soundFilePath(name, '\\');
    stream = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_AUTOFREE);
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, (float)(volume * (double)appState.soundVolume));
    BASS_ChannelPlay(stream, 1);
  });
  return stream;
}

bool getSound(const char* name, AudioHandle* handleOut) {
  bool isStream = isUrl(name);
  AudioHandle handle = 0;
  if (!isStream || appState.streamsAllowed) {
    std::string key = cacheKey(name);
    handle = cacheGet(name, key);
    if (!handle || (isStream && !BASS_ChannelIsActive(handle))) {
      if (isStream) {
        // A stream that was opened but never played (a preloaded URL) would
        // otherwise stay open for ever: it ends before its entry is replaced.
        if (handle) BASS_ChannelStop(handle);
        handle = BASS_StreamCreateURL(name, 0, BASS_STREAM_AUTOFREE, nullptr, nullptr);
      } else {
        std::string path = soundFilePath(name, '/');
        handle = BASS_SampleLoad(0, path.c_str(), 0, 0, SAMPLE_PLAYBACKS, SAMPLE_FLAGS);
      }
      if (handle)
        cachePut(name, key, handle);
      else
        cacheRemove(name, key);
    } else {
      cacheTouch(key);
    }
  } else {
    isStream = false;
  }
  if (handleOut) *handleOut = handle;
  return isStream;
}

void preloadSounds(char* list) {
  assertOnUiThread();
  if (!list) return;
  std::string text = list;
  for (const char* name : splitSpec(text)) getSound(name, nullptr);
}

void addLiveStream(AudioHandle stream) {
  std::vector<uint32_t>& slots = appState.liveStreams;
  for (uint32_t slot : slots)
    if (slot == stream && BASS_ChannelIsActive(slot)) return;
  for (uint32_t& slot : slots) {
    if (slot == 0 || !BASS_ChannelIsActive(slot)) {
      slot = stream;
      return;
    }
  }
  slots.push_back(stream);
}

void freeCachedSamples() {
  for (const auto& [name, value] : windowPropList()) {
    if (!BASS_SampleFree((AudioHandle)value)) continue;
    windowPropRemove(name.c_str());
    cacheForget(cacheKey(name.c_str()));
  }
  std::list<SoundCacheEntry>& entries = appState.soundCache.entries;
  for (auto it = entries.begin(); it != entries.end();) {
    auto next = std::next(it);
    if (!isPropName(it->name) && BASS_SampleFree(it->handle)) cacheForget(cacheKey(it->name.c_str()));
    it = next;
  }
}

int isSoundReady(const char* name) {
  int ready = -1;
  std::string copy = orEmpty(name);
  runOnUiThread([&] {
    AudioHandle handle = cacheGet(copy.c_str(), cacheKey(copy.c_str()));
    if (!handle)
      ready = 0;
    else if (!isUrl(copy.c_str()))
      ready = 1;
    else
      ready = BASS_ChannelIsActive(handle) ? 1 : 0;
  });
  return ready;
}

void setSoundVolume(int percent, bool relative) {
  float volume = (float)percent / 100.0f + (relative ? appState.soundVolume : 0.0f);
  appState.soundVolume = clampFloat(volume, 0.0f, 1.0f);
  playSound("menubounds", PLAY_URGENT);
}

void setStreamVolume(int percent, bool relative) {
  float old = appState.streamVolume;
  float volume = clampFloat((float)percent / 100.0f + (relative ? old : 0.0f), MIN_STREAM_VOLUME, 1.0f);
  appState.streamVolume = volume;
  for (uint32_t channel : appState.liveStreams) {
    if (!channel || !BASS_ChannelIsActive(channel)) continue;
    float current = 0.0f;
    if (!BASS_ChannelGetAttribute(channel, BASS_ATTRIB_VOL, &current)) current = 0.0f;
    if (old > 0.0f) current = current * volume / old;
    BASS_ChannelSetAttribute(channel, BASS_ATTRIB_VOL, current);
  }
}

void applyOutputDevice(int device) {
  BASS_Init(device, 44100, 0, appState.mainWindow, nullptr);
  BASS_SetDevice((uint32_t)device);
  freeCachedSamples();
  for (uint32_t channel : appState.liveStreams)
    if (channel && BASS_ChannelIsActive(channel)) BASS_ChannelSetDevice(channel, (uint32_t)device);
}

void playSoundSpec(const char* spec, int flags) {
  assertOnUiThread();
  std::string text = orEmpty(spec);
  std::vector<const char*> tokens = splitSpec(text);
  if (tokens.empty()) return;
  const char* name = tokens[0];
  float volume = tokens.size() > 1 ? (float)parseFloat(tokens[1]) : 1.0f;
  float pan = tokens.size() > 2 ? (float)parseFloat(tokens[2]) : 0.0f;
  float pitch = tokens.size() > 3 ? (float)parseFloat(tokens[3]) : 0.0f;
  if (volume > 0.0f && ((flags & PLAY_BACKGROUND_ONLY) != 0) != inBackground(flags)) return;
  if (pan < -1.0f || pan > 1.0f) pan = menuRelativePan(pan);
  AudioHandle handle = 0;
  bool isStream = getSound(name, &handle);
  if (!handle) return;
  AudioHandle channel = handle;
  if (isStream)
    addLiveStream(channel);
  else if (!(channel = BASS_SampleGetChannel(handle, 0)))
    return;
  volume *= isStream ? appState.streamVolume : appState.soundVolume;
  BASS_ChannelSetAttribute(channel, BASS_ATTRIB_VOL, volume);
  BASS_ChannelSetAttribute(channel, BASS_ATTRIB_PAN, pan);
  if (pitch != 0.0f) scaleFrequency(channel, pitch, false, 0);
  for (size_t i = 4; i < tokens.size(); ++i) {
    if (startsWith(tokens[i], "loop")) {
      BASS_ChannelFlags(channel, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
    } else if (startsWith(tokens[i], "slide")) {
      const char* attribute = i + 1 < tokens.size() ? tokens[i + 1] : "";
      float seconds = i + 2 < tokens.size() ? (float)parseFloat(tokens[i + 2]) : (float)DEFAULT_SLIDE_SECONDS;
      float target = i + 3 < tokens.size() ? (float)parseFloat(tokens[i + 3]) : 0.0f;
      i += 3;
      uint32_t milliseconds = slideMilliseconds(seconds);
      if (startsWith(attribute, "vol"))
        BASS_ChannelSlideAttribute(channel, BASS_ATTRIB_VOL, target, milliseconds);
      else if (startsWith(attribute, "bal") || startsWith(attribute, "pan"))
        BASS_ChannelSlideAttribute(channel, BASS_ATTRIB_PAN, target, milliseconds);
      else if (startsWith(attribute, "fre"))
        scaleFrequency(channel, target, true, milliseconds);
    }
  }
  if (volume > 0.0f)
    BASS_ChannelPlay(channel, 0);
  else
    BASS_ChannelStop(channel);
}

extern "C" void TOVRA_STDCALL playSound(const char* spec, int flags) {
  if (!spec) return;
  runOnUiThread([&] { playSoundSpec(spec, flags); });
}
