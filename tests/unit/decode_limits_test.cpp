// Ogg Vorbis files with hostile headers and sizes, made by tools/hostile_ogg.py:
// formats outside what is decoded are refused by every way of decoding, whole
// files stop at their length limit, one push decodes at most a ring's worth, and
// the engine loads none of the hostile files (the sound is then "not found").
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sound/engine.h"
#include "sound/output_native.h"
#include "sound/vorbis.h"
#include "tests/unit/sound_fixtures.h"

namespace {
namespace fs = std::filesystem;

fs::path repoFolder() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// The file of one kind of tools/hostile_ogg.py, made once per run.
std::string hostileFile(const std::string& kind) {
  static std::map<std::string, std::string> made;
  if (made.count(kind)) return made[kind];
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/decode_limits_XXXXXX";
    folder = mkdtemp(pattern) ? pattern : "/tmp";
  }
  std::string path = folder + "/" + kind + ".ogg";
  std::string command =
      "python3 '" + (repoFolder() / "tools" / "hostile_ogg.py").string() + "' " + kind + " '" + path + "'";
  return made[kind] = std::system(command.c_str()) == 0 ? path : "";
}

std::vector<uint8_t> hostileBytes(const std::string& kind) {
  std::string path = hostileFile(kind);
  return path.empty() ? std::vector<uint8_t>() : readFixture(path);
}

// Pushes a whole file at once, then goes on without data while frames are left
// over; returns false when a call refused the data. Every call's frames are checked
// against the push limit.
bool pushAll(const std::vector<uint8_t>& file, VorbisPush& push, uint64_t& frames, size_t& largestCall) {
  std::vector<int16_t> out;
  bool ok = vorbisPushFeed(push, file.data(), file.size(), out);
  frames = 0;
  largestCall = 0;
  for (int calls = 0; ok; ++calls) {
    if (push.channels > 0) {
      frames += out.size() / (size_t)push.channels;
      largestCall = std::max(largestCall, out.size() / (size_t)push.channels);
    }
    if (!push.backlog || calls > 100000) break;
    out.clear();
    ok = vorbisPushFeed(push, nullptr, 0, out);
  }
  return ok;
}

struct FormatCase {
  const char* kind;
  bool accepted;
  int channels;  // output channels when accepted
  uint32_t rate;
};

const FormatCase FORMATS[] = {
    {"tone", true, 1, 44100},
    {"tone-stereo", true, 2, 44100},
    {"tone-unknown-length", true, 1, 44100},
    {"rate-384000", true, 1, VORBIS_MAX_RATE},
    {"channels-8", true, 2, 44100},
    {"rate-384001", false, 0, 0},
    {"channels-9", false, 0, 0},
    {"huge-rate", false, 0, 0},
    {"huge-rate-known-length", false, 0, 0},
    {"comment-vendor-wraps", false, 0, 0},
    {"comment-count-huge", false, 0, 0},
};
}  // namespace

TEST(DecodeLimits, FormatsOutsideTheLimitsAreRefusedEverywhere) {
  for (const FormatCase& c : FORMATS) {
    SCOPED_TRACE(c.kind);
    std::vector<uint8_t> file = hostileBytes(c.kind);
    ASSERT_FALSE(file.empty()) << "tools/hostile_ogg.py did not run";

    MixerPcm pcm;
    ASSERT_EQ(vorbisDecodeMemory(file.data(), file.size(), pcm), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(pcm.channels, c.channels);
      EXPECT_EQ(pcm.rate, c.rate);
      // Eight tone packets of 4096 frames; the decoder keeps back part of the first.
      EXPECT_GT(pcm.frames, 6u * 4096u);
      EXPECT_LE(pcm.frames, 7u * 4096u);
      EXPECT_EQ(pcm.data.size(), (size_t)pcm.frames * (size_t)pcm.channels);
    } else {
      EXPECT_TRUE(pcm.data.empty());
    }

    VorbisReader reader;
    EXPECT_EQ(vorbisReaderOpen(reader, file), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(reader.rate, c.rate);
    }
    vorbisReaderClose(reader);

    for (size_t piece : {file.size(), (size_t)7}) {
      SCOPED_TRACE(piece);
      VorbisPush push;
      std::vector<int16_t> out;
      bool ok = true;
      for (size_t at = 0; ok && at < file.size(); at += piece)
        ok = vorbisPushFeed(push, file.data() + at, std::min(piece, file.size() - at), out);
      EXPECT_EQ(ok, c.accepted);
      EXPECT_EQ(push.rate, c.rate);
      if (!c.accepted) {
        EXPECT_TRUE(out.empty());
      }
      vorbisPushClose(push);
    }
  }
}

TEST(DecodeLimits, WholeFilesStopAtTenMinutesAtTheirRate) {
  // 8000 Hz: the limit is 4,800,000 frames; 1172 packets of 4096 frames stay under
  // it, 1174 go over.
  const uint64_t limit = vorbisWholeMaxFrames(8000);
  ASSERT_EQ(limit, 4800000u);
  ASSERT_EQ(vorbisWholeMaxFrames(384000), vorbisWholeMaxFrames(48000));
  struct Case {
    const char* kind;
    bool accepted;
  } cases[] = {
      {"cap-8000-under", true},
      {"cap-8000-under-unknown-length", true},
      {"cap-8000-over", false},
      {"cap-8000-over-unknown-length", false},
      {"bomb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<uint8_t> file = hostileBytes(c.kind);
    ASSERT_FALSE(file.empty());
    MixerPcm pcm;
    EXPECT_EQ(vorbisDecodeMemory(file.data(), file.size(), pcm), c.accepted);
    if (c.accepted) {
      EXPECT_GT(pcm.frames, limit - 3 * 4096);
      EXPECT_LE(pcm.frames, limit);
    } else {
      // Nothing of the refused sound is kept.
      EXPECT_EQ(pcm.data.capacity(), 0u);
      EXPECT_EQ(pcm.frames, 0u);
    }
  }
}

TEST(DecodeLimits, OnePushDecodesAtMostARingOfFrames) {
  struct Case {
    const char* kind;
    uint32_t rate;
    uint64_t frames;  // all of them, decoded over the calls
  } cases[] = {
      // 4.7 KB of one-byte packets: ten minutes at 8000 Hz, decoded over 150 calls.
      {"cap-8000-over-unknown-length", 8000, 1173u * 4096u},
      {"tone", 44100, 7u * 4096u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<uint8_t> file = hostileBytes(c.kind);
    ASSERT_FALSE(file.empty());
    VorbisPush push;
    uint64_t frames = 0;
    size_t largestCall = 0;
    ASSERT_TRUE(pushAll(file, push, frames, largestCall));
    EXPECT_EQ(push.rate, c.rate);
    EXPECT_LE(largestCall, (size_t)VORBIS_PUSH_MAX_SECONDS * c.rate);
    // Without the file's end at hand, the last block is not trimmed to the length.
    EXPECT_GE(frames, c.frames - 4096);
    EXPECT_LE(frames, c.frames + 4096);
    vorbisPushClose(push);
  }
}

TEST(DecodeLimits, ReservationBeyondWhatCanExistIsRefused) {
  std::vector<int16_t> values(3, 7);
  EXPECT_FALSE(vorbisReserve(values, values.max_size() + 1));
  EXPECT_EQ(values, std::vector<int16_t>(3, 7));
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(vorbisReserve(bytes, bytes.max_size() + 1));
  EXPECT_TRUE(vorbisReserve(bytes, 1000));
  EXPECT_GE(bytes.capacity(), 1000u);
}

using DecodeLimitsEngineTest = EngineTest;

// "play" loads a sample; "welcome" and the other feedback sounds open a file
// stream, which for a file of unknown length decodes its first second at once.
TEST_F(DecodeLimitsEngineTest, HostileFilesAreNotLoadedAndGoodOnesPlay) {
  struct Case {
    const char* kind;
    bool loads;
  } cases[] = {
      {"tone", true},
      {"tone-unknown-length", true},
      {"huge-rate", false},
      {"huge-rate-known-length", false},
      {"channels-9", false},
      {"bomb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string path = hostileFile(c.kind);
    ASSERT_FALSE(path.empty());
    uint32_t sample = BASS_SampleLoad(0, path.c_str(), 0, 0, 4, 0);
    EXPECT_EQ(sample != 0, c.loads);
    if (sample) BASS_SampleFree(sample);
    uint32_t stream = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_AUTOFREE);
    EXPECT_EQ(stream != 0, c.loads);
    if (!stream) continue;
    ASSERT_EQ(BASS_ChannelPlay(stream, 1), 1);
    std::vector<float> out = fakeOutputRender(48000 / 2);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.2f);
    BASS_ChannelStop(stream);
  }
}
