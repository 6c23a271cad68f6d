// Ogg Vorbis decoding checked against Debian's oggdec (libvorbis) on real files:
// the freedesktop sound theme and a mono file made here with sox and oggenc.
#include "sound/vorbis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {
// Folder of the freedesktop sound theme, whose files are the inputs of most tests here.
const char* const THEME = "/usr/share/sounds/freedesktop/stereo/";

// A file that cannot be opened yields an empty vector, which the tests treat as a missing fixture.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Asks the shell whether the tool is on the PATH; an exit status of 0 means it was found.
bool haveTool(const char* name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Made once per process with mkdtemp, which fills in the X's of the pattern in place; if that
// fails, files go straight into /tmp.
std::string scratchFolder() {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/vorbis_test_XXXXXX";
    folder = mkdtemp(pattern) ? pattern : "/tmp";
  }
  return folder;
}

// A mono Ogg file at 22050 Hz made with sox and oggenc; empty when they are missing.
std::string monoFixture() {
  // An empty path makes the decoding test report this fixture as missing rather than skip it.
  if (!haveTool("sox") || !haveTool("oggenc")) return "";
  std::string wav = scratchFolder() + "/mono.wav", ogg = scratchFolder() + "/mono.ogg";
  // A 0.7-second sine sweep, mono 16-bit at 22050 Hz, encoded quietly to Ogg Vorbis in the scratch
  // folder.
  std::string command = "sox -n -r 22050 -c 1 -b 16 " + wav + " synth 0.7 sine 300-900 vol 0.6 && oggenc -Q -q 3 -o " +
                        ogg + " " + wav;
  return std::system(command.c_str()) == 0 ? ogg : "";
}

// Frames as libvorbis decodes them (16-bit little-endian interleaved).
std::vector<int16_t> oggdecReference(const std::string& ogg) {
  std::string raw = scratchFolder() + "/reference.raw";
  std::string command = "oggdec -Q -R -b 16 -e 0 -s 1 -o " + raw + " " + ogg;
  // A failed run returns no samples, which the caller's ASSERT turns into a failure.
  if (std::system(command.c_str()) != 0) return {};
  std::vector<uint8_t> bytes = readBytes(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  // The low byte comes first; the cast to int16_t restores the sign, so bytes 0xFF 0xFF give -1.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}
}  // namespace

// Each file is decoded from memory and compared sample by sample with what oggdec writes for it.
// Samples may differ by at most 2, and the reference must carry some energy so that two silences
// cannot match.
TEST(Vorbis, DecodesRealFilesAsLibvorbisDoes) {
  if (!haveTool("oggdec")) GTEST_SKIP() << "oggdec (vorbis-tools) is not installed";
  struct Case {
    const char* label;
    std::string path;
    int channels;
    uint32_t rate;
  } cases[] = {
      {"stereo effect", std::string(THEME) + "complete.oga", 2, 44100},
      {"short stereo effect", std::string(THEME) + "bell.oga", 2, 44100},
      {"longer stereo sound at 48000 Hz", std::string(THEME) + "alarm-clock-elapsed.oga", 2, 48000},
      {"mono at 22050 Hz", monoFixture(), 1, 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> file = readBytes(c.path);
    // A missing fixture fails this case but lets the others run.
    if (c.path.empty() || file.empty()) {
      ADD_FAILURE() << "fixture missing (install sound-theme-freedesktop, sox and vorbis-tools): " << c.path;
      continue;
    }
    MixerPcm pcm;
    ASSERT_TRUE(vorbisDecodeMemory(file.data(), file.size(), pcm));
    EXPECT_EQ(pcm.channels, c.channels);
    EXPECT_EQ(pcm.rate, c.rate);
    std::vector<int16_t> reference = oggdecReference(c.path);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(pcm.data.size(), reference.size());
    // Samples are interleaved: frames times channels accounts for every one.
    ASSERT_EQ(pcm.frames * (size_t)pcm.channels, pcm.data.size());
    int largest = 0;
    double energy = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      // The int16_t operands are promoted to int, so the difference cannot overflow.
      largest = std::max(largest, std::abs(pcm.data[i] - reference[i]));
      energy += (double)reference[i] * reference[i];
    }
    EXPECT_LE(largest, 2);
    EXPECT_GT(energy, 0.0);
  }
}

// Feeding the file in pieces, from one byte up to more than its whole size, must give the samples
// of a whole-file decode to within 1, wherever the piece boundaries fall.
TEST(Vorbis, PushedPiecesDecodeLikeTheWholeFile) {
  std::vector<uint8_t> file = readBytes(std::string(THEME) + "complete.oga");
  ASSERT_FALSE(file.empty()) << "install sound-theme-freedesktop";
  MixerPcm whole;
  ASSERT_TRUE(vorbisDecodeMemory(file.data(), file.size(), whole));
  for (size_t piece : {1u, 97u, 4096u, 1u << 20}) {
    SCOPED_TRACE(piece);
    VorbisPush push;
    std::vector<int16_t> out;
    for (size_t at = 0; at < file.size(); at += piece)
      ASSERT_TRUE(vorbisPushFeed(push, file.data() + at, std::min(piece, file.size() - at), out));
    EXPECT_EQ(push.channels, 2);
    EXPECT_EQ(push.rate, 44100u);
    // Without the file's end at hand, the last block is not trimmed to the length.
    ASSERT_GE(out.size(), whole.data.size());
    // 2 * 2048 samples allow, with two channels, 2048 extra frames beyond the true length.
    EXPECT_LE(out.size(), whole.data.size() + 2 * 2048);
    int largest = 0;
    // Only the length of the whole-file decode is compared; the untrimmed tail has no counterpart.
    for (size_t i = 0; i < whole.data.size(); ++i) largest = std::max(largest, std::abs(out[i] - whole.data[i]));
    EXPECT_LE(largest, 1);
    vorbisPushClose(push);
  }
}

// Two files are joined byte for byte, and the push decoder must carry on into the second stream's
// headers. The output is at least both decodes, with 2 * 2048 extra samples allowed per stereo
// stream.
TEST(Vorbis, PushFollowsAChainOfStreams) {
  std::vector<uint8_t> first = readBytes(std::string(THEME) + "complete.oga");
  std::vector<uint8_t> second = readBytes(std::string(THEME) + "message.oga");
  ASSERT_FALSE(first.empty() || second.empty()) << "install sound-theme-freedesktop";
  MixerPcm a, b;
  ASSERT_TRUE(vorbisDecodeMemory(first.data(), first.size(), a));
  ASSERT_TRUE(vorbisDecodeMemory(second.data(), second.size(), b));
  std::vector<uint8_t> chain = first;
  chain.insert(chain.end(), second.begin(), second.end());
  VorbisPush push;
  std::vector<int16_t> out;
  for (size_t at = 0; at < chain.size(); at += 1000)
    ASSERT_TRUE(vorbisPushFeed(push, chain.data() + at, std::min<size_t>(1000, chain.size() - at), out));
  EXPECT_GE(out.size(), a.data.size() + b.data.size());
  EXPECT_LE(out.size(), a.data.size() + b.data.size() + 4 * 2048);
  vorbisPushClose(push);
}

TEST(Vorbis, ReaderRewindsToTheStart) {
  std::vector<uint8_t> file = readBytes(std::string(THEME) + "bell.oga");
  ASSERT_FALSE(file.empty()) << "install sound-theme-freedesktop";
  VorbisReader reader;
  ASSERT_TRUE(vorbisReaderOpen(reader, file));
  std::vector<int16_t> first(2 * 3000), again(2 * 3000);
  ASSERT_EQ(vorbisReaderRead(reader, first.data(), 3000), 3000u);
  // Reads to the end first, so the rewind is tested from the end-of-stream state.
  while (vorbisReaderRead(reader, again.data(), 3000) > 0) {
  }
  ASSERT_TRUE(vorbisReaderRewind(reader));
  ASSERT_EQ(vorbisReaderRead(reader, again.data(), 3000), 3000u);
  EXPECT_EQ(first, again);
  vorbisReaderClose(reader);
}

// Empty input, text, and a page header with nothing after it must all be refused.
TEST(Vorbis, RejectsWhatIsNotOggVorbis) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", std::vector<uint8_t>{'<', 'h', 't', 'm', 'l', '>', 'n', 'o'}},
      {"page header only", std::vector<uint8_t>{'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MixerPcm pcm;
    EXPECT_FALSE(vorbisDecodeMemory(c.bytes.data(), c.bytes.size(), pcm));
  }
  std::vector<uint8_t> file = readBytes(std::string(THEME) + "complete.oga");
  ASSERT_FALSE(file.empty());
  file.resize(file.size() / 10);  // cut inside the first pages
  MixerPcm pcm;
  // The cut file may be refused or decoded in part, but it may not yield more than 44100 frames.
  EXPECT_FALSE(vorbisDecodeMemory(file.data(), file.size(), pcm) && pcm.frames > 44100);
}

// Samples scale by 32767 and round to the nearest integer, so 1.0 gives 32767 and 0.5 gives
// 16383.5, rounded to 16384. Values beyond the range clamp, with -32768 reached only below -1.0,
// and NaN becomes 0.
TEST(Vorbis, FloatSamplesBecomeRoundedClampedShorts) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{0.0f, 0}, {1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-2.0f, -32768},
               {0.5f, 16384}, {1e-5f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(vorbisToS16(c.in), c.out) << c.in;
}
