// Small Ogg Vorbis files made once per test run with sox and oggenc (Debian's sox
// and vorbis-tools), in a scratch folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sound/engine.h"
#include "sound/output_native.h"

// The path of the named fixture, made on first use; "" when it could not be made.
//   ding   0.5 s, 1000 Hz, mono 44100 Hz, peak 0.8
//   tone   1 s, 500 Hz, mono 44100 Hz, peak 0.8
//   long   4 s of pink noise, stereo 44100 Hz (its bytes follow its duration)
//   music  31 s, 300 Hz, mono 8000 Hz, peak 0.8
//   high   6 s, 440 Hz, stereo 192000 Hz, peak 0.8
inline std::string soundFixture(const std::string& name) {
  static std::map<std::string, std::string> made;
  static std::string folder;
  if (made.count(name)) return made[name];
  if (folder.empty()) {
    char pattern[] = "/tmp/sound_fixtures_XXXXXX";
    if (!mkdtemp(pattern)) return "";
    folder = pattern;
  }
  static const std::map<std::string, std::string> recipes = {
      {"ding", "-r 44100 -c 1 %s synth 0.5 sine 1000 vol 0.8"},
      {"tone", "-r 44100 -c 1 %s synth 1 sine 500 vol 0.8"},
      {"long", "-r 44100 -c 2 %s synth 4 pinknoise vol 0.8"},
      {"music", "-r 8000 -c 1 %s synth 31 sine 300 vol 0.8"},
      {"high", "-r 192000 -c 2 %s synth 6 sine 440 vol 0.8"},
  };
  auto recipe = recipes.find(name);
  if (recipe == recipes.end()) return "";
  std::string wav = folder + "/" + name + ".wav", ogg = folder + "/" + name + ".ogg";
  std::string args = recipe->second;
  args.replace(args.find("%s"), 2, wav);
  std::string command = "sox -n -b 16 " + args + " && oggenc -Q -q 4 -o " + ogg + " " + wav;
  if (std::system(command.c_str()) != 0) return made[name] = "";
  return made[name] = ogg;
}

inline std::vector<uint8_t> readFixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The audio engine opened on a working stand-in output for each test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeOutputSetBroken(false);
    fakeOutputSetEndpoints({{"test", "Sortie de test", true}});
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 1);
  }
  void TearDown() override { BASS_Free(); }
};
