// "preload" lines of the longest size a server can send (512 KiB) made of names too
// long for a window property, with streams allowed, through the recording audio
// backend. The first, second and third line in a row show whether each costs more
// than the one before (a cache searched name by name grows with every name it
// holds).
#include <benchmark/benchmark.h>

#include <string>

#include "base/props.h"
#include "base/recorder.h"
#include "base/state.h"
#include "sound/sound.h"

namespace {

// One line's worth of URLs of 257 characters, numbered from `first`.
std::string longNameLine(int first, int* count) {
  std::string line;
  int n = 0;
  while (line.size() < (512u << 10) - 300) {
    std::string number = std::to_string(first + n++);
    line += "http://radio.test/" + number + "/" + std::string(257 - 19 - number.size(), 'a') + " ";
  }
  *count = n;
  return line;
}

void resetCache() {
  for (const auto& [name, value] : windowPropList()) windowPropRemove(name.c_str());
  appState.soundCache = SoundCache{};
  appState.liveStreams.assign(1, 0);
  clearRecordedCalls();
}

// The time of one line after `state.range(0)` such lines were preloaded.
void BM_PreloadLongNameLine(benchmark::State& state) {
  appState.streamsAllowed = 1;
  int count = 0;
  std::string lines[3];
  for (int i = 0; i < 3; ++i) lines[i] = longNameLine(i * 4000, &count);
  const int before = (int)state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    resetCache();
    for (int i = 0; i < before; ++i) {
      std::string copy = lines[i];
      preloadSounds(copy.data());
    }
    clearRecordedCalls();
    std::string copy = lines[before];
    state.ResumeTiming();
    preloadSounds(copy.data());
    state.PauseTiming();
    clearRecordedCalls();
    state.ResumeTiming();
  }
  state.counters["names_per_line"] = count;
  resetCache();
}
BENCHMARK(BM_PreloadLongNameLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
