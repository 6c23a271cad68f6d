#include "sound/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sound/http_stream.h"
#include "sound/mixer.h"
#include "sound/mp3.h"
#include "sound/output.h"
#include "sound/vorbis.h"

namespace {
constexpr size_t MAX_FILE_BYTES = 512u << 20;
constexpr uint32_t MAX_PLAYBACKS = 65535;
constexpr auto WRITE_WAIT = std::chrono::milliseconds(10);
constexpr auto NULL_BLOCK = std::chrono::milliseconds(10);
// What one push of a stream decodes fits the ring the stream plays from.
static_assert(VORBIS_PUSH_MAX_SECONDS <= ENGINE_STREAM_BUFFER_SECONDS);

// A stream decoded by a worker thread into a ring. Shared by the channel, the
// voice slot that plays it and the worker: whichever lets go last frees it.
struct EngineStream {
  MixerRing ring;           // sized by the worker before `ready` becomes 1
  HttpTransfer transfer;    // URL streams
  std::atomic<bool> cancel{false};  // set by the engine, read by the worker
  std::atomic<bool> loop{false};    // set by the engine, read by the worker
  std::atomic<bool> started{false}; // set by the engine when the channel plays, read by the worker
  // 1 when the ring is sized, -1 once a URL stream failed. A URL stream's worker
  // sets it under the engine lock; a file stream has it set before it is shared.
  int ready = 0;
  // URL streams; set before the worker starts, read-only afterwards.
  bool url = false;
  uint32_t handle = 0;  // the channel that plays it
  std::chrono::steady_clock::time_point unplayedUntil;
};

struct Sample {
  std::shared_ptr<MixerPcm> pcm;
  uint32_t maxPlaybacks = 1;
  uint32_t flags = 0;
};

struct Channel {
  uint32_t sample = 0;  // the sample it plays, 0 for a stream
  std::shared_ptr<MixerPcm> pcm;
  std::shared_ptr<EngineStream> stream;
  uint32_t flags = 0;
  float value[MIXER_PARAMS] = {1.0f, 0.0f, 44100.0f};
  // Slides asked for before the channel plays; they begin when it starts.
  float slideTarget[MIXER_PARAMS] = {};
  uint32_t slideFrames[MIXER_PARAMS] = {};
  bool stopAtSilence = false;
  int voice = -1;
  bool playing = false;
  bool started = false;
  uint64_t resumeFrame = 0;  // where a stopped decoded sound goes on
  uint64_t order = 0;        // start order, the older first
};

// The engine's view of one mixer voice. A slot without owner stays busy until the
// mixer reports it idle, as the mixer may still read what it played.
struct VoiceSlot {
  uint32_t owner = 0;
  uint32_t serial = 0;
  bool busy = false;
  std::shared_ptr<MixerPcm> pcm;
  std::shared_ptr<EngineStream> stream;
};

struct DeviceEntry {
  std::string id;
  std::string name;
  bool enabled = false;
  bool isDefault = false;
};

struct Engine {
  std::mutex lock;
  bool open = false;
  Mixer mixer;
  std::set<int> initialised;
  int current = -1;
  int rendering = -1;  // the device the output renders on
  std::deque<DeviceEntry> devices;  // device n is devices[n - 1]; only grows until BASS_Free
  std::map<uint32_t, Sample> samples;
  std::map<uint32_t, Channel> channels;
  std::vector<VoiceSlot> slots;
  uint32_t nextSlot = 0;
  uint32_t nextHandle = 1;
  uint64_t nextOrder = 1;
  std::thread nullThread;
  std::atomic<bool> nullRunning{false};
  // Running URL stream workers: counted up under the lock, down by each worker as
  // its last act.
  std::atomic<uint32_t> urlWorkers{0};
};

// Never destroyed: a worker or the output may outlive static destruction.
Engine& engine() {
  static Engine* instance = new Engine;
  return *instance;
}

const char* NO_SOUND_NAME = "No sound";

uint32_t newHandle(Engine& e) {
  for (;;) {
    uint32_t h = e.nextHandle++;
    if (h != 0 && !e.samples.count(h) && !e.channels.count(h)) return h;
  }
}

bool readAll(bool fromMemory, const void* file, uint64_t offset, uint64_t length, std::vector<uint8_t>& bytes) {
  if (!file) return false;
  if (fromMemory) {
    if (length == 0 || length > MAX_FILE_BYTES || !vorbisReserve(bytes, (size_t)length)) return false;
    const uint8_t* begin = static_cast<const uint8_t*>(file) + offset;
    bytes.assign(begin, begin + length);
    return true;
  }
  FILE* f = std::fopen(static_cast<const char*>(file), "rb");
  if (!f) return false;
  bytes.clear();
  uint8_t buffer[65536];
  size_t n;
  bool room = true;
  // Grown by doubling through the checked reservation: a file larger than the
  // memory left is refused instead of ending the program.
  while (room && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() <= MAX_FILE_BYTES) {
    size_t need = bytes.size() + n;
    size_t grown = std::min<size_t>(std::max<size_t>(need, 2 * bytes.capacity()), MAX_FILE_BYTES + sizeof buffer);
    room = need <= bytes.capacity() || vorbisReserve(bytes, grown);
    if (room) bytes.insert(bytes.end(), buffer, buffer + n);
  }
  std::fclose(f);
  if (!room) return false;
  if (bytes.size() > MAX_FILE_BYTES || offset >= bytes.size()) return false;
  bytes.erase(bytes.begin(), bytes.begin() + (ptrdiff_t)offset);
  if (length > 0 && length < bytes.size()) bytes.resize((size_t)length);
  return true;
}

// ----- devices and output

void refreshDevices(Engine& e) {
  std::vector<OutputEndpoint> endpoints = outputEndpoints();
  for (DeviceEntry& d : e.devices) d.enabled = d.isDefault = false;
  for (const OutputEndpoint& endpoint : endpoints) {
    auto known = std::find_if(e.devices.begin(), e.devices.end(),
                              [&](const DeviceEntry& d) { return d.id == endpoint.id; });
    if (known == e.devices.end()) {
      e.devices.push_back({endpoint.id, endpoint.name, true, endpoint.isDefault});
    } else {
      known->enabled = true;
      known->isDefault = endpoint.isDefault;
    }
  }
}

std::string endpointOf(Engine& e, int device) {
  return device >= 1 && (size_t)device <= e.devices.size() ? e.devices[(size_t)device - 1].id : "";
}

void startNullOutput(Engine& e) {
  if (e.nullThread.joinable()) return;
  e.nullRunning = true;
  e.nullThread = std::thread([&e] {
    const uint32_t frames = mixerFramesOf(e.mixer, 10);
    std::vector<float> block(2 * (size_t)frames);
    auto next = std::chrono::steady_clock::now();
    while (e.nullRunning) {
      mixerRender(e.mixer, block.data(), frames);
      next += NULL_BLOCK;
      std::this_thread::sleep_until(next);
    }
  });
}

void stopNullOutput(Engine& e) {
  if (!e.nullThread.joinable()) return;
  e.nullRunning = false;
  e.nullThread.join();
}

bool routeOutput(Engine& e, int device) {
  if (device == e.rendering) return true;
  if (device == 0) {
    outputClose();
    startNullOutput(e);
  } else if (e.rendering == 0) {
    stopNullOutput(e);
    if (!outputOpen(&e.mixer, endpointOf(e, device))) {
      startNullOutput(e);
      return false;
    }
  } else {
    outputSelect(endpointOf(e, device));
  }
  e.rendering = device;
  return true;
}

// ----- voices

bool caughtUp(Engine& e, int voice) {
  return e.mixer.reports[voice].serial.load(std::memory_order_acquire) == e.slots[voice].serial;
}

bool voiceIdle(Engine& e, int voice) {
  return caughtUp(e, voice) && e.mixer.reports[voice].state.load(std::memory_order_relaxed) == MIXER_IDLE;
}

void releaseSlot(Engine& e, int voice) {
  VoiceSlot& slot = e.slots[voice];
  slot.owner = 0;
  slot.busy = false;
  slot.pcm.reset();
  slot.stream.reset();
}

int allocateVoice(Engine& e) {
  const uint32_t count = (uint32_t)e.slots.size();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = (e.nextSlot + i) % count;
    if (e.slots[v].busy && e.slots[v].owner == 0 && voiceIdle(e, (int)v)) releaseSlot(e, (int)v);
    if (!e.slots[v].busy) {
      e.nextSlot = (v + 1) % count;
      return (int)v;
    }
  }
  return -1;
}

// Hands a command to the mixer, waiting a little if its queue is full.
void send(Engine& e, MixerCommand& command) {
  VoiceSlot& slot = e.slots[command.voice];
  command.serial = ++slot.serial;
  for (int tries = 0; tries < 200; ++tries) {
    if (mixerPush(e.mixer, command)) {
      outputWake();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The output no longer renders: the command is lost, so no report will echo it.
  --slot.serial;
}

void sendParam(Engine& e, int voice, MixerCommandType type, uint32_t attribute, float value, uint32_t frames = 0,
               bool flag = false) {
  MixerCommand c;
  c.type = type;
  c.voice = (uint32_t)voice;
  c.attribute = attribute;
  c.value = value;
  c.frames = frames;
  c.flag = flag;
  send(e, c);
}

void captureReport(Engine& e, Channel& c) {
  if (c.voice < 0 || !caughtUp(e, c.voice)) return;
  const MixerVoiceReport& r = e.mixer.reports[c.voice];
  for (uint32_t p = 0; p < MIXER_PARAMS; ++p) c.value[p] = r.value[p].load(std::memory_order_relaxed);
  c.resumeFrame = r.position.load(std::memory_order_relaxed);
}

void stopVoice(Engine& e, Channel& c) {
  if (c.voice < 0) {
    c.playing = false;  // a URL stream waiting for its format plays without a voice
    return;
  }
  captureReport(e, c);
  MixerCommand command;
  command.type = MIXER_STOP;
  command.voice = (uint32_t)c.voice;
  send(e, command);
  e.slots[c.voice].owner = 0;  // drains until the mixer reports it idle
  c.voice = -1;
  c.playing = false;
}

void endStream(Channel& c) {
  if (!c.stream) return;
  c.stream->cancel = true;
  httpCancel(c.stream->transfer);
}

void eraseChannel(Engine& e, std::map<uint32_t, Channel>::iterator it) {
  stopVoice(e, it->second);
  endStream(it->second);
  e.channels.erase(it);
}

// Notices voices that ended by themselves: their channels stop, and those that
// free themselves at their end (sample playbacks, auto-free streams) go.
void sweep(Engine& e) {
  if (!e.open) return;
  for (auto it = e.channels.begin(); it != e.channels.end();) {
    Channel& c = it->second;
    if (c.voice >= 0 && voiceIdle(e, c.voice)) {
      captureReport(e, c);
      releaseSlot(e, c.voice);
      c.voice = -1;
      c.playing = false;
      if (c.sample || (c.flags & BASS_STREAM_AUTOFREE)) {
        endStream(c);
        it = e.channels.erase(it);
        continue;
      }
    }
    ++it;
  }
}

Channel* findChannel(Engine& e, uint32_t handle) {
  auto it = e.channels.find(handle);
  return it == e.channels.end() ? nullptr : &it->second;
}

// How every call on a handle begins: the engine locked, the voices that ended swept
// (so that a handle they freed is gone), and the channel or the sample the handle
// names; both null when it names neither.
struct HandleCall {
  Engine& e;
  std::unique_lock<std::mutex> guard;
  Channel* channel = nullptr;
  Sample* sample = nullptr;
};

HandleCall lockHandle(uint32_t handle) {
  Engine& e = engine();
  HandleCall call{e, std::unique_lock<std::mutex>(e.lock)};
  sweep(e);
  call.channel = findChannel(e, handle);
  auto sample = e.samples.find(handle);
  if (sample != e.samples.end()) call.sample = &sample->second;
  return call;
}

float sourceRate(const Channel& c) { return (float)(c.pcm ? c.pcm->rate : c.stream ? c.stream->ring.rate : 44100); }

// The value kept for an attribute; a frequency of 0 means the source's own rate.
float keptValue(const Channel& c, uint32_t attribute, float value) {
  switch (attribute) {
    case BASS_ATTRIB_VOL: return std::clamp(value, 0.0f, MIXER_MAX_VOLUME);
    case BASS_ATTRIB_PAN: return std::clamp(value, -1.0f, 1.0f);
    default: return value == 0.0f ? sourceRate(c) : std::clamp(value, MIXER_MIN_FREQ, MIXER_MAX_FREQ);
  }
}

uint32_t addChannel(Engine& e, Channel channel) {
  channel.value[mixerParam(BASS_ATTRIB_FREQ)] = sourceRate(channel);
  uint32_t handle = newHandle(e);
  e.channels.emplace(handle, std::move(channel));
  return handle;
}

// Gives the channel a voice of the mixer; false when none is free.
bool startVoice(Engine& e, uint32_t handle, Channel& c, bool restart) {
  int voice = allocateVoice(e);
  if (voice < 0) return false;
  MixerCommand command;
  command.type = MIXER_START;
  command.voice = (uint32_t)voice;
  MixerVoiceSetup& setup = command.setup;
  setup.pcm = c.pcm.get();
  setup.ring = c.stream ? &c.stream->ring : nullptr;
  setup.position = restart ? 0 : c.resumeFrame;
  for (uint32_t p = 0; p < MIXER_PARAMS; ++p) {
    setup.value[p] = c.value[p];
    setup.slideTarget[p] = c.slideTarget[p];
    setup.slideFrames[p] = c.slideFrames[p];
    c.slideFrames[p] = 0;
  }
  setup.loop = (c.flags & BASS_SAMPLE_LOOP) != 0 && c.pcm;
  setup.stopAtSilence = c.stopAtSilence;
  VoiceSlot& slot = e.slots[voice];
  slot.owner = handle;
  slot.busy = true;
  slot.pcm = c.pcm;
  slot.stream = c.stream;
  send(e, command);
  c.voice = voice;
  c.playing = true;
  c.started = true;
  c.order = e.nextOrder++;
  return true;
}

// ----- stream workers

// A URL stream nobody played in time is given up: it frees its thread and socket.
bool abandoned(const EngineStream& s) {
  return s.url && !s.started && std::chrono::steady_clock::now() >= s.unplayedUntil;
}

// Writes frames into the ring, waiting while it is full; false once cancelled or
// abandoned.
bool writeFrames(EngineStream& s, const int16_t* frames, size_t count) {
  while (count > 0) {
    if (s.cancel || abandoned(s)) return false;
    uint32_t n = mixerRingWrite(s.ring, frames, (uint32_t)std::min<size_t>(count, 1u << 20));
    frames += (size_t)n * s.ring.channels;
    count -= n;
    if (count > 0) std::this_thread::sleep_for(WRITE_WAIT);
  }
  return !s.cancel;
}

// Decodes a long file; at its end it rewinds while the loop flag is set. The end is
// declared only when little is left to play, so that a loop asked for late is kept.
void fileWorker(std::shared_ptr<EngineStream> s, std::shared_ptr<VorbisReader> reader) {
  std::vector<int16_t> buffer(4096 * 2);
  const uint64_t mostFrames = vorbisWholeMaxFrames(reader->rate);
  uint64_t passFrames = 0;
  while (!s->cancel) {
    uint32_t n = vorbisReaderRead(*reader, buffer.data(), 4096);
    // A file whose length was unknown or false ends where a sample would be refused.
    passFrames += n;
    if (passFrames > mostFrames) n = 0;
    if (n == 0) {
      while (!s->cancel && !s->loop && mixerRingFill(s->ring) > s->ring.rate / 5)
        std::this_thread::sleep_for(WRITE_WAIT);
      passFrames = 0;
      if (s->loop && vorbisReaderRewind(*reader)) continue;
      break;
    }
    if (!writeFrames(*s, buffer.data(), n)) break;
  }
  vorbisReaderClose(*reader);
  s->ring.finished = true;
}

// Sizes the ring of a URL stream once its format is known, and starts the channel
// if it was played meanwhile; false when the stream was ended first.
bool urlStreamReady(EngineStream& s, int channels, uint32_t rate) {
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (s.cancel) return false;
  Channel* c = findChannel(e, s.handle);
  if (c && c->stream.get() != &s) c = nullptr;
  float assumedRate = c ? sourceRate(*c) : 0.0f;
  mixerRingInit(s.ring, (uint32_t)(std::min(rate, ENGINE_STREAM_RING_RATE) * ENGINE_STREAM_BUFFER_SECONDS), channels,
                rate);
  s.ready = 1;
  if (!c) return true;
  // A frequency asked for before the rate was known is relative to the rate assumed.
  float ratio = (float)rate / assumedRate;
  const uint32_t frequency = mixerParam(BASS_ATTRIB_FREQ);
  c->value[frequency] = keptValue(*c, BASS_ATTRIB_FREQ, c->value[frequency] * ratio);
  if (c->slideFrames[frequency])
    c->slideTarget[frequency] = keptValue(*c, BASS_ATTRIB_FREQ, c->slideTarget[frequency] * ratio);
  if (c->playing && c->voice < 0 && !startVoice(e, s.handle, *c, false)) c->playing = false;
  return true;
}

// The worker's last act: a stream that never got a voice (it failed, was given up
// or ended) leaves no channel behind when it frees itself.
void urlWorkerEnded(const std::shared_ptr<EngineStream>& s) {
  Engine& e = engine();
  {
    std::lock_guard<std::mutex> guard(e.lock);
    if (s->ready == 0) s->ready = -1;
    auto it = e.channels.find(s->handle);
    if (it != e.channels.end() && it->second.stream == s && it->second.voice < 0) {
      if (it->second.flags & BASS_STREAM_AUTOFREE)
        e.channels.erase(it);
      else
        it->second.playing = false;
    }
  }
  --e.urlWorkers;
}

void urlWorker(std::shared_ptr<EngineStream> s, std::string url) {
  // Until its format is known the stream has ENGINE_URL_OPEN_MS; afterwards each
  // receive has the transfer's silence limit.
  s->transfer.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ENGINE_URL_OPEN_MS);
  std::vector<uint8_t> body;
  bool opened = httpOpenStream(s->transfer, url.c_str(), body);
  char buffer[16384];
  // Enough of the body to tell its format.
  while (opened && body.size() < 4096 && !s->cancel) {
    int n = httpReceive(s->transfer, buffer, sizeof buffer);
    if (n <= 0) break;
    body.insert(body.end(), buffer, buffer + n);
  }
  bool ogg = opened && body.size() >= 4 && std::equal(body.begin(), body.begin() + 4, "OggS");
  Mp3Decoder* mp3 = opened && !ogg && mp3LooksLike(body.data(), body.size()) ? mp3DecoderOpen() : nullptr;
  VorbisPush push;
  std::vector<int16_t> frames;
  bool sized = false;
  int channels = 0;
  uint32_t rate = 0;
  auto feed = [&](const uint8_t* data, size_t size) {
    frames.clear();
    bool ok = ogg ? vorbisPushFeed(push, data, size, frames) : mp3DecoderFeed(mp3, data, size, frames, channels, rate);
    if (ogg) {
      channels = push.channels;
      rate = push.rate;
    }
    if (!ok) return false;
    if (!sized && rate > 0 && channels > 0) {
      if (!urlStreamReady(*s, channels, rate)) return false;
      sized = true;
      s->transfer.deadline = std::chrono::steady_clock::time_point::max();
    }
    return !sized || frames.empty() || writeFrames(*s, frames.data(), frames.size() / (size_t)channels);
  };
  bool ok = (ogg || mp3) && feed(body.data(), body.size());
  while (ok && !s->cancel && !abandoned(*s)) {
    // What one push left undecoded goes to the ring before more is read, so the
    // decoded frames wait in the ring and never pile up in memory.
    if (ogg && push.backlog) {
      ok = feed(nullptr, 0);
      continue;
    }
    int n = httpReceive(s->transfer, buffer, sizeof buffer);
    if (n <= 0) break;
    ok = feed(reinterpret_cast<const uint8_t*>(buffer), (size_t)n);
  }
  httpClose(s->transfer);
  vorbisPushClose(push);
  if (mp3) mp3DecoderClose(mp3);
  s->ring.finished = true;
  urlWorkerEnded(s);
}

// At most ENGINE_URL_STREAMS URL streams read at once: the oldest never played
// makes room for a new one. Its worker ends within HTTP_POLL_MS, but a worker can
// also wait in a name lookup, so while twice that many still run none is opened.
bool roomForUrlStream(Engine& e) {
  if (e.urlWorkers >= 2 * ENGINE_URL_STREAMS) return false;
  uint32_t reading = 0;
  auto oldestUnplayed = e.channels.end();
  for (auto it = e.channels.begin(); it != e.channels.end(); ++it) {
    const EngineStream* s = it->second.stream.get();
    if (!s || !s->url || s->ring.finished) continue;
    ++reading;
    if (!it->second.started && oldestUnplayed == e.channels.end()) oldestUnplayed = it;
  }
  if (reading < ENGINE_URL_STREAMS) return true;
  if (oldestUnplayed == e.channels.end()) return false;
  eraseChannel(e, oldestUnplayed);
  return true;
}
}  // namespace

int BASS_Init(int device, uint32_t frequency, uint32_t, void*, const void*) {
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (device < -1 || e.initialised.count(device)) return 0;
  refreshDevices(e);
  if (device >= 1) {
    if ((size_t)device > e.devices.size() || !e.devices[(size_t)device - 1].enabled) return 0;
  }
  if (!e.open) {
    mixerInit(e.mixer, frequency ? frequency : 44100, ENGINE_VOICES);
    e.slots.assign(ENGINE_VOICES, VoiceSlot{});
    if (device == 0) {
      startNullOutput(e);
    } else if (!outputOpen(&e.mixer, endpointOf(e, device))) {
      return 0;
    }
    e.open = true;
    e.rendering = device;
  } else if (!routeOutput(e, device)) {
    return 0;
  }
  e.initialised.insert(device);
  e.current = device;
  return 1;
}

int BASS_SetDevice(uint32_t number) {
  const int device = (int)number;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (!e.initialised.count(device)) return 0;
  e.current = device;
  return routeOutput(e, device) ? 1 : 0;
}

int BASS_Free() {
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (!e.open) return 0;
  if (e.rendering == 0)
    stopNullOutput(e);
  else
    outputClose();
  for (auto& [handle, channel] : e.channels) endStream(channel);
  e.channels.clear();
  e.samples.clear();
  e.slots.clear();
  e.initialised.clear();
  e.devices.clear();
  e.open = false;
  e.current = e.rendering = -1;
  return 1;
}

int BASS_GetDeviceInfo(uint32_t number, BassDeviceInfo* info) {
  const int device = (int)number;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (!info || device < 0) return 0;
  uint32_t initialisedFlag = e.initialised.count(device) ? BASS_DEVICE_INIT : 0;
  if (device == 0) {
    info->name = NO_SOUND_NAME;
    info->driver = "";
    info->flags = BASS_DEVICE_ENABLED | initialisedFlag;
    return 1;
  }
  if (device == 1 || e.devices.empty()) refreshDevices(e);
  if ((size_t)device > e.devices.size()) return 0;
  const DeviceEntry& d = e.devices[(size_t)device - 1];
  info->name = d.name.c_str();
  info->driver = d.id.c_str();
  info->flags = (d.enabled ? BASS_DEVICE_ENABLED : 0) | (d.isDefault ? BASS_DEVICE_DEFAULT : 0) | initialisedFlag;
  return 1;
}

int BASS_ChannelSetDevice(AudioHandle channel, uint32_t device) {
  HandleCall call = lockHandle(channel);
  // One mix plays on the current device, so a channel is where that device is.
  return call.e.initialised.count((int)device) && (call.channel || call.sample) ? 1 : 0;
}

AudioHandle BASS_SampleLoad(int fromMemory, const char* file, uint64_t offset, uint32_t length,
                            uint32_t maxPlaybacks, uint32_t flags) {
  std::vector<uint8_t> bytes;
  if (!readAll(fromMemory != 0, file, offset, length, bytes)) return 0;
  auto pcm = std::make_shared<MixerPcm>();
  if (!vorbisDecodeMemory(bytes.data(), bytes.size(), *pcm)) return 0;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (!e.open) return 0;
  sweep(e);
  uint32_t handle = newHandle(e);
  e.samples[handle] = Sample{std::move(pcm), std::clamp<uint32_t>(maxPlaybacks, 1, MAX_PLAYBACKS), flags};
  return handle;
}

AudioHandle BASS_StreamCreateFile(int fromMemory, const char* file, uint64_t offset, uint64_t length,
                                  uint32_t flags) {
  std::vector<uint8_t> bytes;
  if (!readAll(fromMemory != 0, file, offset, length, bytes)) return 0;
  // Closed by whoever lets go of it last: this function on any refusal, or the worker.
  std::shared_ptr<VorbisReader> reader(new VorbisReader, [](VorbisReader* r) {
    vorbisReaderClose(*r);
    delete r;
  });
  if (!vorbisReaderOpen(*reader, std::move(bytes))) return 0;
  Channel channel;
  channel.flags = flags & (BASS_SAMPLE_LOOP | BASS_STREAM_AUTOFREE);
  uint32_t frames = vorbisReaderLength(*reader);
  // Longer than a sample may be: refused as a sample would be, before anything plays.
  if (frames > vorbisWholeMaxFrames(reader->rate)) return 0;
  if (frames > 0 && frames <= ENGINE_DECODE_WHOLE_SECONDS * reader->rate) {
    auto pcm = std::make_shared<MixerPcm>();
    if (!vorbisDecodeMemory(reader->file.data(), reader->file.size(), *pcm)) return 0;
    vorbisReaderClose(*reader);
    channel.pcm = std::move(pcm);
  } else {
    auto stream = std::make_shared<EngineStream>();
    mixerRingInit(stream->ring, (uint32_t)(reader->rate * ENGINE_STREAM_BUFFER_SECONDS), reader->channels, reader->rate);
    stream->loop = (flags & BASS_SAMPLE_LOOP) != 0;
    // A second decoded now lets the stream start at once. Sized in 64 bits: the
    // rate and channels come from the file (the reader accepted them), and the
    // frames asked of the reader must be those the buffer holds.
    const uint64_t firstValues = (uint64_t)reader->rate * (uint64_t)reader->channels;
    std::vector<int16_t> first;
    if (firstValues == 0 || firstValues > (uint64_t)VORBIS_MAX_RATE * 2) return 0;
    if (!vorbisReserve(first, (size_t)firstValues)) return 0;
    first.resize((size_t)firstValues);
    uint32_t n = vorbisReaderRead(*reader, first.data(), (uint32_t)(firstValues / (uint64_t)reader->channels));
    if (n == 0) return 0;
    mixerRingWrite(stream->ring, first.data(), n);
    stream->ready = 1;
    channel.stream = stream;
    std::thread(fileWorker, stream, reader).detach();
  }
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (!e.open) {
    endStream(channel);
    return 0;
  }
  sweep(e);
  return addChannel(e, std::move(channel));
}

AudioHandle BASS_StreamCreateURL(const char* url, uint32_t, uint32_t flags, void*, void*) {
  HttpUrl parsed;
  if (!url || !httpParseUrl(url, parsed)) return 0;
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (!e.open) return 0;
  sweep(e);
  if (!roomForUrlStream(e)) return 0;
  auto stream = std::make_shared<EngineStream>();
  stream->url = true;
  stream->loop = (flags & BASS_SAMPLE_LOOP) != 0;
  stream->unplayedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(ENGINE_URL_UNPLAYED_MS);
  Channel channel;
  channel.flags = flags & (BASS_SAMPLE_LOOP | BASS_STREAM_AUTOFREE);
  channel.stream = stream;
  stream->handle = addChannel(e, std::move(channel));
  ++e.urlWorkers;
  std::thread(urlWorker, stream, std::string(url)).detach();
  return stream->handle;
}

AudioHandle BASS_SampleGetChannel(AudioHandle sample, int) {
  HandleCall call = lockHandle(sample);
  if (!call.sample) return 0;
  Engine& e = call.e;
  const Sample& s = *call.sample;
  uint32_t count = 0;
  auto victim = e.channels.end();
  uint64_t victimPlayed = 0;
  for (auto it = e.channels.begin(); it != e.channels.end(); ++it) {
    const Channel& c = it->second;
    if (c.sample != sample) continue;
    ++count;
    uint64_t played = c.voice >= 0 ? e.mixer.reports[c.voice].played.load(std::memory_order_relaxed) + 1 : 0;
    if (victim == e.channels.end() || played > victimPlayed ||
        (played == victimPlayed && c.order < victim->second.order)) {
      victim = it;
      victimPlayed = played;
    }
  }
  if (count >= s.maxPlaybacks && victim != e.channels.end()) eraseChannel(e, victim);
  Channel channel;
  channel.sample = sample;
  channel.pcm = s.pcm;
  channel.flags = s.flags & BASS_SAMPLE_LOOP;
  return addChannel(e, std::move(channel));
}

int BASS_SampleFree(AudioHandle sample) {
  HandleCall call = lockHandle(sample);
  if (!call.sample) return 0;
  Engine& e = call.e;
  for (auto it = e.channels.begin(); it != e.channels.end();) {
    auto next = std::next(it);
    if (it->second.sample == sample) eraseChannel(e, it);
    it = next;
  }
  e.samples.erase(sample);
  return 1;
}

uint32_t BASS_ChannelIsActive(AudioHandle handle) {
  HandleCall call = lockHandle(handle);
  Channel* c = call.channel;
  if (!c || !c->playing) return BASS_ACTIVE_STOPPED;
  if (c->voice < 0) return BASS_ACTIVE_STALLED;  // a URL stream whose format is not known yet
  bool stalled = caughtUp(call.e, c->voice) &&
                 call.e.mixer.reports[c->voice].state.load(std::memory_order_relaxed) == MIXER_STALLED;
  return stalled ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
}

int BASS_ChannelSetAttribute(AudioHandle handle, uint32_t attribute, float value) {
  HandleCall call = lockHandle(handle);
  Channel* c = call.channel;
  const uint32_t param = mixerParam(attribute);
  if (!c || param >= MIXER_PARAMS || !std::isfinite(value)) return 0;
  c->value[param] = keptValue(*c, attribute, value);
  c->slideFrames[param] = 0;
  if (attribute == BASS_ATTRIB_VOL) c->stopAtSilence = false;
  if (c->voice >= 0) sendParam(call.e, c->voice, MIXER_SET, attribute, c->value[param]);
  return 1;
}

int BASS_ChannelGetAttribute(AudioHandle handle, uint32_t attribute, float* value) {
  HandleCall call = lockHandle(handle);
  Channel* c = call.channel;
  const uint32_t param = mixerParam(attribute);
  if (!c || !value || param >= MIXER_PARAMS) return 0;
  if (c->voice >= 0 && caughtUp(call.e, c->voice))
    *value = call.e.mixer.reports[c->voice].value[param].load(std::memory_order_relaxed);
  else
    *value = c->value[param];
  return 1;
}

int BASS_ChannelSlideAttribute(AudioHandle handle, uint32_t attribute, float value, uint32_t milliseconds) {
  HandleCall call = lockHandle(handle);
  Channel* c = call.channel;
  const uint32_t param = mixerParam(attribute);
  if (!c || param >= MIXER_PARAMS || !std::isfinite(value)) return 0;
  bool stopAtSilence = attribute == BASS_ATTRIB_VOL && value < 0.0f;
  float target = keptValue(*c, attribute, value);
  uint32_t frames = std::max<uint32_t>(1, mixerFramesOf(call.e.mixer, milliseconds));
  if (c->voice >= 0) {
    sendParam(call.e, c->voice, MIXER_SLIDE, attribute, target, frames, stopAtSilence);
  } else {
    c->slideTarget[param] = target;
    c->slideFrames[param] = frames;
    if (attribute == BASS_ATTRIB_VOL) c->stopAtSilence = stopAtSilence;
  }
  return 1;
}

uint32_t BASS_ChannelFlags(AudioHandle handle, uint32_t flags, uint32_t mask) {
  HandleCall call = lockHandle(handle);
  Channel* c = call.channel;
  if (!c) return 0xFFFFFFFFu;
  mask &= BASS_SAMPLE_LOOP | BASS_STREAM_AUTOFREE;
  c->flags = (c->flags & ~mask) | (flags & mask);
  bool loop = (c->flags & BASS_SAMPLE_LOOP) != 0;
  if (mask & BASS_SAMPLE_LOOP) {
    if (c->stream) c->stream->loop = loop;
    if (c->voice >= 0) sendParam(call.e, c->voice, MIXER_LOOP, BASS_ATTRIB_VOL, 0.0f, 0, loop);
  }
  return c->flags;
}

int BASS_ChannelPlay(AudioHandle handle, int restart) {
  HandleCall call = lockHandle(handle);
  Engine& e = call.e;
  Channel* c = call.channel;
  if (!c) return 0;
  if (c->playing) {
    // A stream cannot go back; a decoded sound restarts with a new voice while
    // the old one fades out.
    if (!restart || c->stream) return 1;
    stopVoice(e, *c);
  }
  if (c->stream) {
    if (c->stream->ready < 0) return 0;
    c->stream->started = true;
    if (c->stream->ready == 0) {
      // Its worker starts it once the format is known.
      c->playing = true;
      c->started = true;
      c->order = e.nextOrder++;
      return 1;
    }
  }
  return startVoice(e, handle, *c, restart != 0) ? 1 : 0;
}

int BASS_ChannelStop(AudioHandle handle) {
  HandleCall call = lockHandle(handle);
  Channel* c = call.channel;
  if (!c) return 0;
  if (c->sample || (c->flags & BASS_STREAM_AUTOFREE))
    eraseChannel(call.e, call.e.channels.find(handle));
  else
    stopVoice(call.e, *c);
  return 1;
}

uint32_t engineChannelBuffered(AudioHandle handle) {
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  Channel* c = findChannel(e, handle);
  return c && c->stream ? mixerRingFill(c->stream->ring) : 0;
}

double engineOutputBufferMs() {
  Engine& e = engine();
  std::lock_guard<std::mutex> guard(e.lock);
  if (!e.open) return 0.0;
  return e.rendering == 0 ? 10.0 : outputBufferMs();
}
