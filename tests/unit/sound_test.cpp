// The sound cache, the volumes and the play command, seen through the calls they
// make to the recording audio backend.
#include "sound/sound.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/protocol.h"
#include "app/ui_native.h"
#include "base/props.h"
#include "base/recorder.h"
#include "base/state.h"
#include "net/connection.h"
#include "tests/unit/paired_connection.h"

namespace {
// Collects the audio backend's records as plain call text, each with its leading time stamp and
// its "audio " prefix removed; every table in these tests compares against these lines.
std::vector<std::string> audioCalls() {
  std::vector<std::string> calls;
  for (const std::string& record : recordedCalls()) {
    // A record with no blank gives npos, and npos + 1 wraps to 0, so the whole record is kept.
    std::string line = record.substr(record.find(' ') + 1);  // after the time
    // rfind at position 0 can only match at the start, so this is a prefix test; 6 is the length
    // of "audio ".
    if (line.rfind("audio ", 0) == 0) calls.push_back(line.substr(6));
  }
  return calls;
}

// The handle in a "BASS_SampleGetChannel <channel> <sample>" or
// "BASS_StreamCreateURL <stream> ..." record.
std::string handleOf(const std::vector<std::string>& calls, const std::string& operation) {
  // Only the first matching record counts, so play() clears the recorder first to make sure the
  // handle is the one its own call made.
  for (const std::string& call : calls)
    if (call.rfind(operation + " ", 0) == 0) {
      size_t start = operation.size() + 1;
      // The handle is the word right after the operation; when it ends the line, find gives npos
      // and substr takes the rest.
      return call.substr(start, call.find(' ', start) - start);
    }
  // An empty result sends play() on to the stream operation, or makes it return the calls
  // unfiltered.
  return "";
}

// The calls after the channel was made, with its handle written as "C".
std::vector<std::string> channelCalls(const std::vector<std::string>& calls, const std::string& channel) {
  // Turns the handle, which changes from run to run, into "C" so the tables can list fixed text;
  // the creating call and everything before it (a sample load, for instance) are left out.
  std::vector<std::string> out;
  bool after = false;
  for (const std::string& call : calls) {
    if (call.rfind("BASS_SampleGetChannel " + channel + " ", 0) == 0 ||
        call.rfind("BASS_StreamCreateURL " + channel + " ", 0) == 0) {
      after = true;
      continue;
    }
    if (!after) continue;
    std::string line = call;
    size_t first = line.find(' ');
    // Two forms are rewritten: a handle that is the whole argument, as in "BASS_ChannelStop 7",
    // and a handle followed by a blank; the blank keeps handle 1 from matching the start of 12.
    if (first != std::string::npos && line.compare(first + 1, std::string::npos, channel) == 0)
      line.replace(first + 1, channel.size(), "C");
    else if (first != std::string::npos && line.compare(first + 1, channel.size() + 1, channel + " ") == 0)
      line.replace(first + 1, channel.size(), "C");
    // Calls on other handles are kept unchanged, so a table entry with a plain number would point
    // at a different channel.
    out.push_back(line);
  }
  return out;
}

// Each test gets a fresh scratch folder with its own sound files and the same application state,
// so the cache, the window properties and the recorder carry nothing over from the test before.
class SoundTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X's in place, so this must be a writable array; a new fixture object for
  // each test gives a fresh pattern.
  char folder[64] = "/tmp/sound_test_XXXXXX";
  std::string previous;

  void SetUp() override {
    char cwd[4096];
    // If getcwd fails, "." is kept so that TearDown still has somewhere to return to.
    previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The sound code looks for "sounds/<name>.ogg" relative to the working directory, as the
    // expected load records show.
    ASSERT_EQ(chdir(folder), 0);
    ASSERT_EQ(mkdir("sounds", 0755), 0);
    // The feedback sounds' path has a backslash, a plain character here.
    for (const char* path : {"sounds/ding.ogg", "sounds/menubounds.ogg", "sounds/Bell.ogg", "sounds\\ding.ogg"}) {
      FILE* f = std::fopen(path, "wb");
      ASSERT_NE(f, nullptr);
      // The files hold only the four bytes "OggS"; the tables show that loading them is enough for
      // a channel to be made.
      std::fputs("OggS", f);
      std::fclose(f);
    }
    // windowPropList returns a vector by value, so removing entries while walking it leaves the
    // loop undisturbed.
    for (const auto& [name, value] : windowPropList()) windowPropRemove(name.c_str());
    // Effects at 1.0 and streams at 0.25 are the base of the tables' numbers: a stream asked for
    // at 0.8 is expected at 0.2.
    appState.soundVolume = 1.0f;
    appState.streamVolume = 0.25f;
    appState.streamsAllowed = 1;
    // A single free slot (0); the stream tests expect the list to stay one entry long.
    appState.liveStreams = {0};
    appState.soundCache = SoundCache{};
    appState.currentMenu = nullptr;
    appState.modalBoxOpen = 0;
    fakeUiReset();
    // Cleared last, so calls made by the resets above never appear in a test's records.
    clearRecordedCalls();
  }
  void TearDown() override {
    appState.currentMenu = nullptr;
    for (const auto& [name, value] : windowPropList()) windowPropRemove(name.c_str());
    std::string command = std::string("rm -rf ") + folder;
    // Leaves the folder before it is deleted; the folder path comes from mkdtemp and is absolute,
    // so the command does not depend on the working directory.
    ASSERT_EQ(chdir(previous.c_str()), 0);
    std::system(command.c_str());
  }

  // Plays `spec` and returns the calls on the channel it made ("C").
  std::vector<std::string> play(const char* spec, int flags = PLAY_URGENT) {
    // Clearing first makes handleOf find this call's channel and not one from an earlier play.
    clearRecordedCalls();
    playSound(spec, flags);
    std::vector<std::string> calls = audioCalls();
    // Samples give a channel through BASS_SampleGetChannel, URLs through BASS_StreamCreateURL;
    // when neither appears (a refused or missing sound), every audio call is returned, and the
    // flag tests read an empty list as "did not play".
    std::string channel = handleOf(calls, "BASS_SampleGetChannel");
    if (channel.empty()) channel = handleOf(calls, "BASS_StreamCreateURL");
    if (channel.empty()) return calls;
    return channelCalls(calls, channel);
  }
};

// With count 8 and four columns, selected item 5 lies in column 1 of the second row, which is
// where the pan table's labels start from.
Menu gridMenu(int columns, int selected) {
  Menu menu;
  menu.columns = columns;
  menu.selected = selected;
  menu.count = 8;
  return menu;
}
}  // namespace

// Each spec is a name, then a volume, a pan and a third number, then the words loop and slide
// <attribute> <seconds> <target>. Missing or unparsable numbers act as 0, so "ding loop" and "ding
// -1" end in a stop instead of a play.
TEST_F(SoundTest, SpecificationGrammar) {
  // In the slides, "vol 2" goes to 0 over 2000 ms and "vol 1.9999 0.5" goes to 0.5 over 1999 ms,
  // because seconds are truncated to whole milliseconds. A negative time becomes 0, and a bare
  // "vol" takes 5000 ms.
  struct Case {
    const char* spec;
    // Keywords match in lower case only, so "Loop", "SLIDE" and "Vol" are ignored. An unknown
    // attribute such as "xyz" drops the slide but keeps the loop that follows. After "slide vol",
    // a following "loop" is taken as the slide's number and sets no loop flag.
    std::vector<std::string> calls;
  } cases[] = {
      {"ding", {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0", "BASS_ChannelPlay C 0"}},
      {"ding 0.5 -1 12",
       {"BASS_ChannelSetAttribute C 2 0.5", "BASS_ChannelSetAttribute C 3 -1", "BASS_ChannelSetAttribute C 1 88200",
        "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 loop slide vol 2",
       {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0", "BASS_ChannelFlags C 4 4",
        "BASS_ChannelSlideAttribute C 2 0 2000", "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 slide fre 0.5 -12",
       {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0", "BASS_ChannelSlideAttribute C 1 22050 500",
        "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 slide volume",
       {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0", "BASS_ChannelSlideAttribute C 2 0 5000",
        "BASS_ChannelPlay C 0"}},
      {"ding loop", {"BASS_ChannelSetAttribute C 2 0", "BASS_ChannelSetAttribute C 3 0", "BASS_ChannelStop C"}},
      {"  ding   0.25   0.5 ",
       {"BASS_ChannelSetAttribute C 2 0.25", "BASS_ChannelSetAttribute C 3 0.5", "BASS_ChannelPlay C 0"}},
      {"ding 2e-1 x", {"BASS_ChannelSetAttribute C 2 0.2", "BASS_ChannelSetAttribute C 3 0", "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 slide pan 1 -1 looping",
       {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0", "BASS_ChannelSlideAttribute C 3 -1 1000",
        "BASS_ChannelFlags C 4 4", "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 slide bal", {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0",
                                "BASS_ChannelSlideAttribute C 3 0 5000", "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 slide xyz 1 1 loop", {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0",
                                         "BASS_ChannelFlags C 4 4", "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 slide vol loop", {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0",
                                     "BASS_ChannelSlideAttribute C 2 0 0", "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 slide vol 1.9999 0.5", {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0",
                                           "BASS_ChannelSlideAttribute C 2 0.5 1999", "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 slide vol -3 0.5", {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0",
                                       "BASS_ChannelSlideAttribute C 2 0.5 0", "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 Loop SLIDE vol", {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0",
                                     "BASS_ChannelPlay C 0"}},
      {"ding 1 0 0 slide Vol 1 1", {"BASS_ChannelSetAttribute C 2 1", "BASS_ChannelSetAttribute C 3 0",
                                    "BASS_ChannelPlay C 0"}},
      {"ding -1", {"BASS_ChannelSetAttribute C 2 -1", "BASS_ChannelSetAttribute C 3 0", "BASS_ChannelStop C"}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags each failure with its spec; the cache persists between cases, but play()
    // only keeps the calls made after the channel, so a load in the first case does not change the
    // expected list.
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(play(c.spec), c.calls);
  }
}

TEST_F(SoundTest, NothingHappensWithoutAName) {
  // An empty spec, a spec of blanks and a null pointer all produce no audio call at all.
  for (const char* spec : {(const char*)"", (const char*)"   ", (const char*)nullptr}) {
    clearRecordedCalls();
    playSound(spec, PLAY_URGENT);
    EXPECT_TRUE(audioCalls().empty()) << (spec ? spec : "(null)");
  }
  clearRecordedCalls();
  // Only blanks separate the words, so the whole "ding\t1" is looked up as one name; the failed
  // load is the only call recorded.
  playSound("ding\t1", PLAY_URGENT);  // a tab belongs to the name: no such file
  EXPECT_EQ(audioCalls(), (std::vector<std::string>{"BASS_SampleLoad 0 128 131088 sounds/ding\t1.ogg"}));
}

TEST_F(SoundTest, ClassVolumeScalesTheSpecificationVolume) {
  appState.soundVolume = 0.5f;
  // The class volume multiplies the spec's volume: 0.5 × 0.5 = 0.25.
  EXPECT_EQ(play("ding 0.5")[0], "BASS_ChannelSetAttribute C 2 0.25");
  appState.streamVolume = 0.5f;
  // URLs are scaled by the stream volume instead: 0.5 × 0.5 again.
  EXPECT_EQ(play("http://radio.test/a.ogg 0.5")[0], "BASS_ChannelSetAttribute C 2 0.25");
  appState.soundVolume = 0.0f;  // nothing left to hear: the channel is stopped
  // At 0 × 1 = 0, the tables' rule applies: a zero volume ends in a stop.
  EXPECT_EQ(play("ding 1").back(), "BASS_ChannelStop C");
}

// The expected results: flags 0 play only in front or while the program's own message box is open,
// flags 1 play anyway, flags 2 play only in the background with no message box open, and flags 3
// never play. A stop ("ding 0") is carried out in every case shown.
TEST_F(SoundTest, FlagsAndTheBackgroundDecideWhetherASoundPlays) {
  struct Case {
    const char* label;
    int flags;
    bool mainActive;
    int modalBox;
    const char* spec;
    bool plays;
  } cases[] = {
      {"flags 0 in front", 0, true, 0, "ding", true},
      {"flags 0 in the background", 0, false, 0, "ding", false},
      {"flags 0 behind its own message box", 0, false, 1, "ding", true},
      {"flags 1 in the background", 1, false, 0, "ding", true},
      {"flags 2 in front", 2, true, 0, "ding", false},
      {"flags 2 in the background", 2, false, 0, "ding", true},
      {"flags 2 behind its own message box", 2, false, 1, "ding", false},
      {"flags 3 in the background", 3, false, 0, "ding", false},
      {"flags 3 in front", 3, true, 0, "ding", false},
      {"a stop is obeyed in the background", 0, false, 0, "ding 0", true},
      {"a stop is obeyed with flags 2 in front", 2, true, 0, "ding 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fakeUiSetMainWindowActive(c.mainActive);
    appState.modalBoxOpen = c.modalBox;
    std::vector<std::string> calls = play(c.spec, c.flags);
    // "Plays" means play() returned any calls, so a stop counts because it leaves
    // "BASS_ChannelStop C".
    EXPECT_EQ(!calls.empty(), c.plays);
  }
}

// With a grid menu open, a pan outside −1..1 names a column. With 4 columns and column 1 selected,
// pan 2 (column 0) gives −0.5, pan 3 gives 0 and pan 5 gives 1. Fractions are dropped, negatives
// mirror and far columns clamp to ±1. One column gives 0; zero columns or no menu pass the pan
// through unchanged.
TEST_F(SoundTest, PanBeyondTheRangeIsPlacedInTheMenuGrid) {
  struct Case {
    const char* label;
    int columns, selected;
    const char* spec;
    const char* pan;
  } cases[] = {
      {"column 0 from column 1 of 4", 4, 5, "ding 1 2", "-0.5"},
      {"column 3 from column 1 of 4", 4, 5, "ding 1 5", "1"},
      {"mirrored", 4, 5, "ding 1 -5", "-1"},
      {"the current column is the centre", 4, 5, "ding 1 3", "0"},
      {"fraction dropped", 4, 5, "ding 1 2.9", "-0.5"},
      {"far columns clamp", 2, 0, "ding 1 9", "1"},
      {"a plain list", 1, 3, "ding 1 2", "0"},
      {"no columns leaves the pan", 0, 3, "ding 1 2", "2"},
      {"inside the range is not mapped", 4, 5, "ding 1 -1", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Menu menu = gridMenu(c.columns, c.selected);
    appState.currentMenu = &menu;
    // Index 1 is the pan call, because the volume is always set first.
    EXPECT_EQ(play(c.spec)[1], std::string("BASS_ChannelSetAttribute C 3 ") + c.pan);
    // Reset before `menu` goes out of scope at the loop's end, so appState never points at a dead
    // local.
    appState.currentMenu = nullptr;
  }
  EXPECT_EQ(play("ding 1 2")[1], "BASS_ChannelSetAttribute C 3 2");  // no menu: passed on
}

// "soundstate" names one sound: whatever follows the name (a blank, a word, the CR
// of a line ended by CR LF) is not part of it.
TEST_F(SoundTest, SoundStateLineNamesOneSound) {
  // Replies go to the current connection, whose other end received() reads; each reply is "input
  // <number>|<1 if the named sound is ready, else 0>".
  testsupport::PairedConnection current;
  setCurrentConnection(current.connection);
  // Played first so that "menubounds" is in the cache when the lines ask about it.
  playSound("menubounds", PLAY_URGENT);
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"soundstate 5 menubounds", "input 5|1\n"},
      {"soundstate 5 menubounds ", "input 5|1\n"},
      {"soundstate 5 menubounds extra words", "input 5|1\n"},
      {"soundstate 5  MENUbounds\r", "input 5|1\n"},
      {"soundstate -3 bell", "input -3|0\n"},
      {"soundstate 4", "input 4|0\n"},
  };
  // The line arrives on a separate connection, yet the replies are read from `current`.
  Connection source;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    // The line is copied into a std::string so the dispatcher gets a writable buffer.
    dispatchServerLine(source, line.data());
    EXPECT_EQ(current.received(), c.reply);
  }
  // Cleared before `current` is destroyed, so the global state holds no dangling connection.
  setCurrentConnection(nullptr);
}

// Three spellings share one cache key: one load, one window property, and a new channel for each
// later play.
TEST_F(SoundTest, CacheKeysIgnoreCaseAndSamplesAreLoadedOnce) {
  clearRecordedCalls();
  playSound("menubounds", PLAY_URGENT);
  playSound("MenuBounds", PLAY_URGENT);
  playSound("MENUBOUNDS 0.5", PLAY_URGENT);
  int loads = 0;
  // Counted over every record, not only the audio ones, so no load can hide under another prefix.
  for (const std::string& line : recordedCalls()) loads += line.find("BASS_SampleLoad") != std::string::npos;
  EXPECT_EQ(loads, 1);
  clearRecordedCalls();
  std::vector<std::string> calls = play("menubounds");
  EXPECT_EQ(calls.front(), "BASS_ChannelSetAttribute C 2 1");  // a new channel, no new load
  EXPECT_EQ(windowPropList().size(), 1u);
  EXPECT_EQ(isSoundReady("MENUbounds"), 1);
  // isSoundReady answers from the cache only: 1 for a cached sound, 0 for one never loaded and for
  // an empty name.
  EXPECT_EQ(isSoundReady("bell"), 0);  // not loaded yet
  EXPECT_EQ(isSoundReady(""), 0);
}

TEST_F(SoundTest, MissingSoundIsTriedAgainAtItsNextRequest) {
  // A failed load is not cached, so each request repeats the same load.
  for (int i = 0; i < 2; ++i) {
    clearRecordedCalls();
    playSound("absent", PLAY_URGENT);
    EXPECT_EQ(audioCalls(), (std::vector<std::string>{"BASS_SampleLoad 0 128 131088 sounds/absent.ogg"}));
  }
}

TEST_F(SoundTest, UrlStreamsAreListedOnceRescaledAndReopenedWhenEnded) {
  const char* url = "http://radio.test/live.ogg";
  // 0.8 × 0.25 stream volume gives 0.2.
  std::vector<std::string> first = play("http://radio.test/live.ogg 0.8");
  EXPECT_EQ(first, (std::vector<std::string>{"BASS_ChannelSetAttribute C 2 0.2", "BASS_ChannelSetAttribute C 3 0",
                                             "BASS_ChannelPlay C 0"}));
  AudioHandle stream = 0;
  EXPECT_TRUE(getSound(url, &stream));
  ASSERT_NE(stream, 0u);
  // The same URL is asked for while it is playing, so it is neither reopened nor listed twice.
  play("http://radio.test/live.ogg 0.8");  // still playing: the same stream goes on
  EXPECT_EQ(appState.liveStreams, (std::vector<uint32_t>{stream}));
  EXPECT_EQ(isSoundReady(url), 1);
  clearRecordedCalls();
  setStreamVolume(50, false);
  // The live stream is rescaled from its own 0.8: 0.8 × 0.5 = 0.4.
  EXPECT_EQ(audioCalls(), (std::vector<std::string>{"BASS_ChannelSetAttribute " + std::to_string(stream) + " 2 0.4"}));
  EXPECT_FLOAT_EQ(appState.streamVolume, 0.5f);
  // Volume 0 stops it; the next request opens it anew and reuses the free slot.
  EXPECT_EQ(play("http://radio.test/live.ogg 0").back(), "BASS_ChannelStop " + std::to_string(stream));
  EXPECT_EQ(isSoundReady(url), 0);
  std::vector<std::string> again = play("http://radio.test/live.ogg");
  AudioHandle reopened = 0;
  getSound(url, &reopened);
  EXPECT_NE(reopened, stream);
  EXPECT_EQ(appState.liveStreams, (std::vector<uint32_t>{reopened}));
}

TEST_F(SoundTest, StreamsCanBeForbiddenWhileTheCacheStillAnswers) {
  const char* url = "http://radio.test/live.ogg";
  play("http://radio.test/live.ogg");
  // With streams forbidden, getSound refuses the URL and writes 0 over the 99; a new URL makes no
  // call, but the cache still reports the old stream as ready.
  appState.streamsAllowed = 0;
  clearRecordedCalls();
  AudioHandle handle = 99;
  EXPECT_FALSE(getSound(url, &handle));
  EXPECT_EQ(handle, 0u);
  playSound("http://radio.test/other.ogg", PLAY_URGENT);
  EXPECT_TRUE(audioCalls().empty());
  EXPECT_EQ(isSoundReady(url), 1);
}

TEST_F(SoundTest, LongNamesAreCachedOutsideTheWindowProperties) {
  std::string url = "http://radio.test/" + std::string(300, 'a') + ".ogg";
  play(url.c_str());
  AudioHandle first = 0;
  getSound(url.c_str(), &first);
  int opens = 0;
  for (const std::string& line : recordedCalls()) opens += line.find("BASS_StreamCreateURL") != std::string::npos;
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(windowPropList().empty());
  ASSERT_EQ(appState.soundCache.entries.size(), 1u);
  std::string upper = url;
  upper[20] = 'A';
  AudioHandle same = 0;
  getSound(upper.c_str(), &same);
  EXPECT_EQ(same, first);
  EXPECT_EQ(isSoundReady(upper.c_str()), 1);
}

TEST_F(SoundTest, PreloadedUrlThatNeverPlayedIsClosedBeforeItIsOpenedAgain) {
  // Words are split on blanks, and the double blank makes no empty name; the three loads come in
  // list order: sample, stream, sample.
  char list[] = "ding  http://radio.test/a.ogg bell";
  preloadSounds(list);
  std::vector<std::string> calls = audioCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].rfind("BASS_SampleLoad ", 0), 0u);
  // 15 is the length of "sounds/bell.ogg".
  EXPECT_EQ(calls[2].substr(calls[2].size() - 15), "sounds/bell.ogg");
  std::string stream = handleOf(calls, "BASS_StreamCreateURL");
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(std::string(list), "ding  http://radio.test/a.ogg bell");  // the text is not split in place
  // The direct call is recorded as well, which is why the recorder is cleared next.
  BASS_ChannelStop((AudioHandle)std::stoul(stream));  // as if it had never played
  clearRecordedCalls();
  play("http://radio.test/a.ogg");
  calls = audioCalls();
  // The stale handle is stopped first, then a new stream is opened for the URL.
  EXPECT_EQ(calls[0], "BASS_ChannelStop " + stream);
  EXPECT_EQ(calls[1].rfind("BASS_StreamCreateURL ", 0), 0u);
}

// Relative changes add percent/100 (0.5 − 0.02 = 0.48), absolute ones set the level (30 → 0.3),
// and results clamp to 0..1 (150 → 1). At 0.01 − 0.02 the effects level reaches 0, while the
// stream level stays at 0.01.
TEST_F(SoundTest, VolumeKeysClampAndSoundTheNewLevel) {
  struct Case {
    const char* label;
    float start;
    int percent;
    bool relative;
    float sound, stream;
  } cases[] = {
      {"louder at the top", 1.0f, 2, true, 1.0f, 1.0f},
      {"softer at the bottom", 0.01f, -2, true, 0.0f, 0.01f},
      {"trackbar position", 0.5f, 30, false, 0.3f, 0.3f},
      {"relative step", 0.5f, -2, true, 0.48f, 0.48f},
      {"trackbar beyond the range", 0.5f, 150, false, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    appState.soundVolume = c.start;
    appState.streamVolume = c.start;
    clearRecordedCalls();
    setSoundVolume(c.percent, c.relative);
    setStreamVolume(c.percent, c.relative);
    EXPECT_FLOAT_EQ(appState.soundVolume, c.sound);
    EXPECT_FLOAT_EQ(appState.streamVolume, c.stream);
    std::vector<std::string> calls = audioCalls();
    // The first channel made is the "menubounds" feedback, and its volume is the new effects
    // level.
    std::string channel = handleOf(calls, "BASS_SampleGetChannel");
    ASSERT_FALSE(channel.empty());  // "menubounds" sounds the new effects level
    EXPECT_EQ(channelCalls(calls, channel)[0], "BASS_ChannelSetAttribute C 2 " + [&] {
      char text[32];
      // Printed with %g so that 0.48 reads "0.48" and 1 reads "1", as in the other records.
      std::snprintf(text, sizeof text, "%g", c.sound);
      return std::string(text);
    }());
  }
  // The feedback is urgent: heard even in the background.
  fakeUiSetMainWindowActive(false);
  clearRecordedCalls();
  setSoundVolume(2, true);
  // Only the channel's existence is checked; the main window is inactive here.
  EXPECT_FALSE(handleOf(audioCalls(), "BASS_SampleGetChannel").empty());
}

TEST_F(SoundTest, ConfirmingTheOutputDeviceFreesSamplesAndMovesStreams) {
  play("ding");
  play("http://radio.test/live.ogg");
  AudioHandle stream = 0;
  getSound("http://radio.test/live.ogg", &stream);
  // A property that the sound cache did not create.
  windowPropSet("moduleentry", 0x7fff0000);  // a module's entry shares the properties
  clearRecordedCalls();
  // Device 2 is initialised and selected, and the live stream is moved to it; samples are not
  // moved.
  applyOutputDevice(2);
  EXPECT_EQ(audioCalls(), (std::vector<std::string>{"BASS_Init 2 44100 0", "BASS_SetDevice 2",
                                                   "BASS_ChannelSetDevice " + std::to_string(stream) + " 2"}));
  std::vector<std::pair<std::string, uintptr_t>> left = windowPropList();
  // The sample's property is gone; the stream's and the foreign one remain.
  ASSERT_EQ(left.size(), 2u);  // the stream and the module stay; the sample went
  EXPECT_EQ(left[0].first, "http://radio.test/live.ogg");
  EXPECT_EQ(left[1].first, "moduleentry");
  clearRecordedCalls();
  play("ding");
  // With its cache entry gone, "ding" is loaded from the file again.
  EXPECT_EQ(audioCalls()[0].rfind("BASS_SampleLoad ", 0), 0u);  // loaded again
}

TEST_F(SoundTest, FeedbackSoundPlaysOnceAtItsShareOfTheEffectsVolume) {
  appState.soundVolume = 0.5f;
  clearRecordedCalls();
  // The feedback sound is opened as a file stream, not from the sample cache; its volume is 0.25 ×
  // 0.5 = 0.125.
  AudioHandle h = playFeedbackSound("ding", 0.25);
  std::vector<std::string> calls = audioCalls();
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_NE(h, 0u);
  // The C++ literal holds four backslashes, so the record shows the file name's single backslash
  // doubled.
  EXPECT_EQ(calls[0], "BASS_StreamCreateFile " + std::to_string(h) + " 262144 sounds\\\\ding.ogg");
  EXPECT_EQ(calls[1], "BASS_ChannelSetAttribute " + std::to_string(h) + " 2 0.125");
  EXPECT_EQ(calls[2], "BASS_ChannelPlay " + std::to_string(h) + " 1");
}

TEST_F(SoundTest, FailedLoadsLeaveNoEntryAndAreTriedAgain) {
  struct Case {
    const char* label;
    const char* name;
  } cases[] = {
      {"missing sound", "absent"},
      {"a name the module table uses", "<module>x.dll"},
      {"long missing name", "x012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
                            "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
                            "890123456789012345678901234567890123456789012345678901234567890123456789012345678901234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The name is copied with its terminator because preloadSounds takes a writable buffer.
    std::vector<char> list(c.name, c.name + std::strlen(c.name) + 1);
    preloadSounds(list.data());
    playSound(c.name, PLAY_URGENT);
    EXPECT_TRUE(windowPropList().empty());  // no window property, so no atom
    EXPECT_TRUE(appState.soundCache.entries.empty());
    EXPECT_EQ(isSoundReady(c.name), 0);
  }
  // A module's entry under such a name is left as it is.
  windowPropSet("<module>x.dll", 0x7fff0000);
  // Even a stop under a name the module table uses leaves that table's value untouched.
  playSound("<module>x.dll 0", PLAY_URGENT);
  EXPECT_EQ(windowPropGet("<module>x.dll"), 0x7fff0000u);
  windowPropRemove("<module>x.dll");
  // The file arrives (a download): the next request loads it.
  FILE* f = std::fopen("sounds/absent.ogg", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  clearRecordedCalls();
  playSound("absent", PLAY_URGENT);
  EXPECT_EQ(audioCalls()[0].rfind("BASS_SampleLoad ", 0), 0u);
  EXPECT_EQ(isSoundReady("absent"), 1);
}

TEST_F(SoundTest, CacheKeepsItsLimitAndLetsTheLeastRecentlyUsedGo) {
  std::string first, second;
  // Names s0 to s(N−1) are written, with the first half going into `first` and the rest into
  // `second`.
  for (size_t i = 0; i < SOUND_CACHE_LIMIT; ++i) {
    std::string name = "s" + std::to_string(i);
    FILE* f = std::fopen(("sounds/" + name + ".ogg").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    (i < SOUND_CACHE_LIMIT / 2 ? first : second) += name + " ";
  }
  play("http://radio.test/live.ogg");  // keeps playing: counts as used
  AudioHandle stream = 0, s0 = 0;
  getSound("http://radio.test/live.ogg", &stream);
  play("ding");
  preloadSounds(first.data());
  getSound("s0", &s0);
  play("ding");  // used again: newer than every "s" loaded so far
  // Cached are the stream, ding and N samples, N + 2 entries in all. Two must go, and s1 and s2
  // are the oldest, because the playing stream, s0 and ding were used later.
  preloadSounds(second.data());
  EXPECT_EQ(appState.soundCache.entries.size(), SOUND_CACHE_LIMIT);
  EXPECT_EQ(appState.soundCache.index.size(), SOUND_CACHE_LIMIT);
  EXPECT_EQ(windowPropList().size(), SOUND_CACHE_LIMIT);
  EXPECT_EQ(isSoundReady("ding"), 1);
  EXPECT_EQ(isSoundReady("http://radio.test/live.ogg"), 1);
  AudioHandle still = 0;
  getSound("http://radio.test/live.ogg", &still);
  EXPECT_EQ(still, stream);
  // "s0" was touched after "s1" and "s2": those two went, their samples freed.
  EXPECT_EQ(isSoundReady("s1"), 0);
  EXPECT_EQ(isSoundReady("s2"), 0);
  EXPECT_EQ(isSoundReady("s0"), 1);
  EXPECT_EQ(isSoundReady("s3"), 1);
  clearRecordedCalls();
  play("s1");
  EXPECT_EQ(audioCalls()[0].rfind("BASS_SampleLoad ", 0), 0u);  // loaded again
  AudioHandle s3 = 0;
  getSound("s3", &s3);
  // A neighbour that was kept still yields a channel, so only the evicted entries' samples were
  // freed.
  EXPECT_NE(BASS_SampleGetChannel(s3, 0), 0u);
  // Reloading s1 evicts another entry, which keeps the count at the limit.
  EXPECT_EQ(appState.soundCache.entries.size(), SOUND_CACHE_LIMIT);
  (void)s0;
}

// Five hundred 300-character URLs must be found through the cache index, whatever their case.
TEST_F(SoundTest, LongNamesAreFoundByIndexAndBoundedInBytes) {
  std::string list;
  std::vector<std::string> urls;
  for (int i = 0; i < 500; ++i) {
    urls.push_back("http://radio.test/" + std::to_string(i) + "/" + std::string(300, 'a'));
    list += urls.back() + " ";
  }
  clearRecordedCalls();
  preloadSounds(list.data());
  std::string upper;
  for (std::string url : urls) {
    // The scheme stays as it is: only "http://" names a stream.
    for (size_t i = 7; i < url.size(); ++i) url[i] = (char)std::toupper((unsigned char)url[i]);
    upper += url + " ";
  }
  preloadSounds(upper.data());
  int opens = 0;
  for (const std::string& line : recordedCalls()) opens += line.find("BASS_StreamCreateURL") != std::string::npos;
  // The upper-case list matches the existing entries, so nothing is opened a second time.
  EXPECT_EQ(opens, 500);  // the same 500 streams, whatever the case
  EXPECT_EQ(appState.soundCache.entries.size(), 500u);
  EXPECT_TRUE(windowPropList().empty());
  // Twenty names of 300 KB are more than the names' bound: the oldest go.
  std::string huge;
  // 300 << 10 is 307200 characters per name; adding such names makes the oldest entries go until
  // the names' total is within the bound.
  for (int i = 0; i < 20; ++i) huge += "http://radio.test/" + std::to_string(i) + std::string(300 << 10, 'b') + " ";
  preloadSounds(huge.data());
  EXPECT_LE(appState.soundCache.nameBytes, SOUND_CACHE_NAME_BYTES);
  size_t bytes = 0;
  for (const SoundCacheEntry& entry : appState.soundCache.entries) bytes += entry.name.size();
  // nameBytes must equal the sum of the kept names' lengths, so eviction has to subtract every
  // removed name.
  EXPECT_EQ(bytes, appState.soundCache.nameBytes);
  // The newest name is never the one evicted.
  EXPECT_EQ(isSoundReady(("http://radio.test/19" + std::string(300 << 10, 'b')).c_str()), 1);
}
