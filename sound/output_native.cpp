// Native stand-in of the sound output: reports configurable endpoints and renders
// only when a test asks (see sound/output_native.h).
#include "sound/output_native.h"

#include <mutex>

namespace {
std::mutex outputLock;
std::vector<OutputEndpoint> endpoints{{"test", "Sortie de test", true}};
bool broken = false;
Mixer* openMixer = nullptr;
std::string openEndpoint = "(closed)";
}  // namespace

std::vector<OutputEndpoint> outputEndpoints() {
  std::lock_guard<std::mutex> guard(outputLock);
  return endpoints;
}

bool outputOpen(Mixer* mixer, const std::string& id) {
  std::lock_guard<std::mutex> guard(outputLock);
  // A broken output fails without changing anything; otherwise the rate is set to 48000 and the id
  // is taken as given, whether or not it is among the endpoints.
  if (broken) return false;
  mixer->rate.store(48000);
  openMixer = mixer;
  openEndpoint = id;
  return true;
}

void outputSelect(const std::string& id) {
  std::lock_guard<std::mutex> guard(outputLock);
  // Ignored while closed, so fakeOutputEndpoint keeps reporting "(closed)".
  if (openMixer) openEndpoint = id;
}

void outputClose() {
  std::lock_guard<std::mutex> guard(outputLock);
  openMixer = nullptr;
  openEndpoint = "(closed)";
}

// Nothing renders by itself here, so there is nothing to wake.
void outputWake() {}

double outputBufferMs() {
  std::lock_guard<std::mutex> guard(outputLock);
  // A fixed length while open, whatever the test renders.
  return openMixer ? 20.0 : 0.0;
}

void fakeOutputSetEndpoints(const std::vector<OutputEndpoint>& list) {
  std::lock_guard<std::mutex> guard(outputLock);
  endpoints = list;
}

void fakeOutputSetBroken(bool value) {
  std::lock_guard<std::mutex> guard(outputLock);
  broken = value;
}

std::string fakeOutputEndpoint() {
  std::lock_guard<std::mutex> guard(outputLock);
  return openEndpoint;
}

// Renders synchronously, so each call advances the mixer's time by exactly `frames`.
std::vector<float> fakeOutputRender(uint32_t frames) {
  std::lock_guard<std::mutex> guard(outputLock);
  if (!openMixer) return {};
  std::vector<float> out(2 * (size_t)frames);
  mixerRender(*openMixer, out.data(), frames);
  return out;
}
