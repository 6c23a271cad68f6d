// Replays every kept crash input (fuzz/regressions/<target>/) and every seed
// (fuzz/corpus/<target>/) through the fuzz targets' entry points, natively and
// without libFuzzer: a fault once found must stay mended, and the entries must
// keep accepting the command syntax the seeds hold. A crash, a sanitizer report or
// a broken invariant (the entries abort) fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entries.h"

namespace fuzzentry {
// Test names and messages show the target's name.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
}  // namespace fuzzentry

namespace {

namespace fs = std::filesystem;

fs::path fuzzFolder() { return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz"; }

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Settings the dispatch entry points change, put back after each test.
class FuzzRegressionTest : public ::testing::TestWithParam<fuzzentry::Target> {
 protected:
  std::vector<ServerEntry> savedServers;
  int savedIndex = 0;
  int savedPort = 0;
  int savedConnectTimeout = 0;
  int savedSilenceTimeout = 0;
  void (*savedSleep)(int) = nullptr;

  void SetUp() override {
    savedServers = appState.serverList;
    savedIndex = appState.serverIndex;
    savedPort = downloadPort;
    savedConnectTimeout = downloadConnectTimeoutMs;
    savedSilenceTimeout = downloadSilenceTimeoutMs;
    savedSleep = downloadSleepMs;
  }
  void TearDown() override {
    appState.serverList = savedServers;
    appState.serverIndex = savedIndex;
    appState.streamsAllowed = 1;
    downloadPort = savedPort;
    downloadConnectTimeoutMs = savedConnectTimeout;
    downloadSilenceTimeoutMs = savedSilenceTimeout;
    downloadSleepMs = savedSleep;
    clearRecordedCalls();
  }

  void replay(const fs::path& folder) {
    for (const fs::path& file : filesIn(folder)) {
      SCOPED_TRACE(file.string());
      const std::string bytes = readAll(file);
      GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
  }
};

TEST_P(FuzzRegressionTest, EveryTargetHasSeeds) {
  EXPECT_FALSE(filesIn(fuzzFolder() / "corpus" / GetParam().name).empty())
      << "no seed in fuzz/corpus/" << GetParam().name;
}

TEST_P(FuzzRegressionTest, KeptCrashInputsReplayCleanly) { replay(fuzzFolder() / "regressions" / GetParam().name); }

TEST_P(FuzzRegressionTest, SeedsReplayCleanly) { replay(fuzzFolder() / "corpus" / GetParam().name); }

// This program replays the targets that run the audio backend it links: engine_tests
// links the engine (TOVRA_AUDIO_ENGINE), unit_tests the recording backend.
std::vector<fuzzentry::Target> replayedTargets() {
#ifdef TOVRA_AUDIO_ENGINE
  const bool audioEngine = true;
#else
  const bool audioEngine = false;
#endif
  std::vector<fuzzentry::Target> chosen;
  for (const fuzzentry::Target& target : fuzzentry::targets())
    if (target.audioEngine == audioEngine) chosen.push_back(target);
  return chosen;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest, ::testing::ValuesIn(replayedTargets()),
                         [](const ::testing::TestParamInfo<fuzzentry::Target>& info) {
                           return std::string(info.param.name);
                         });

#ifndef TOVRA_AUDIO_ENGINE
// Every target of the list has a libFuzzer program and the other way round, so a
// new parser's target cannot be left out of the replay (run once, by unit_tests).
TEST(FuzzTargets, EachProgramIsListed) {
  std::vector<std::string> programs;
  for (const fs::path& file : filesIn(fuzzFolder()))
    if (file.extension() == ".cpp" && file.stem().string().rfind("fuzz_", 0) == 0)
      programs.push_back(file.stem().string().substr(5));
  std::vector<std::string> listed;
  for (const fuzzentry::Target& target : fuzzentry::targets()) listed.push_back(target.name);
  std::sort(programs.begin(), programs.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(programs, listed);
}
#endif

}  // namespace
