// The portable half of our screen-reader library (reader choice, rate scale, text
// conversion, request queue) and the speech settings built on the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/recorder.h"
#include "base/state.h"
#include "speech/readers.h"
#include "speech/screenreader.h"
#include "speech/settings.h"

namespace {

// Joins the numbers with a space after each, so a mismatch shows both whole sequences, order
// included.
std::string readersAsText(const std::vector<int>& numbers) {
  std::string out;
  for (int n : numbers) out += std::to_string(n) + " ";
  return out;
}

// `probed` is the exact order readerChoose must ask in, so finding a reader ends the search. A
// chosen or forced reader is asked first, and detection then skips the one already asked (choice 3
// gives 3, 1, 2, 4, ...). A result of 0 means nothing answered, and an out-of-range choice acts as
// detection.
TEST(ReaderChoose, PicksInDetectionOrderAndProbesNoFurther) {
  struct Case {
    const char* label;
    int chosen;
    bool sapiForced;
    std::vector<int> running;
    int expected;
    std::vector<int> probed;
  } cases[] = {
      {"nothing runs, no voice either", READER_AUTO, false, {}, 0, {1, 2, 3, 4, 5, 6, 7}},
      {"nothing runs: the SAPI voice", READER_AUTO, false, {READER_SAPI}, READER_SAPI, {1, 2, 3, 4, 5, 6, 7}},
      {"NVDA first of all", READER_AUTO, false, {READER_NVDA, READER_JAWS, READER_SAPI}, READER_NVDA, {1}},
      {"JAWS before UI Automation", READER_AUTO, false, {READER_JAWS, READER_UIA}, READER_JAWS, {1, 2}},
      {"UI Automation before SAPI", READER_AUTO, false, {READER_UIA, READER_SAPI}, READER_UIA,
       {1, 2, 3, 4, 5, 6}},
      {"System Access after SuperNova", READER_AUTO, false, {READER_SYSTEM_ACCESS, READER_SUPERNOVA},
       READER_SUPERNOVA, {1, 2, 3, 4}},
      {"forced SAPI before a running reader", READER_AUTO, true, {READER_NVDA, READER_SAPI}, READER_SAPI, {7}},
      {"forced SAPI missing: detection", READER_AUTO, true, {READER_JAWS}, READER_JAWS, {7, 1, 2}},
      {"forced SAPI missing, nothing runs", READER_AUTO, true, {}, 0, {7, 1, 2, 3, 4, 5, 6}},
      {"chosen reader running wins over earlier ones", READER_JAWS, false, {READER_NVDA, READER_JAWS},
       READER_JAWS, {2}},
      {"chosen reader wins over forced SAPI", READER_JAWS, true, {READER_JAWS, READER_SAPI}, READER_JAWS, {2}},
      {"chosen SAPI over a running reader", READER_SAPI, false, {READER_NVDA, READER_SAPI}, READER_SAPI, {7}},
      {"chosen reader gone: detection takes over", READER_JAWS, true, {READER_NVDA}, READER_NVDA, {2, 1}},
      {"chosen reader gone, nothing runs: SAPI", READER_ZOOMTEXT, true, {READER_SAPI}, READER_SAPI,
       {3, 1, 2, 4, 5, 6, 7}},
      {"chosen SAPI missing, nothing else", READER_SAPI, true, {}, 0, {7, 1, 2, 3, 4, 5, 6}},
      {"out-of-range choice is detection", 42, false, {READER_ZOOMTEXT}, READER_ZOOMTEXT, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<int> probed;
    // The probe logs every number it is asked about and says yes only for readers listed as
    // running.
    const int got = readerChoose(c.chosen, c.sapiForced, [&](int number) {
      probed.push_back(number);
      for (int r : c.running)
        if (r == number) return true;
      return false;
    });
    EXPECT_EQ(got, c.expected) << c.label;
    EXPECT_EQ(readersAsText(probed), readersAsText(c.probed)) << c.label;
  }
}

// Lookup ignores case but needs the whole name: a shorter or longer text, an empty one or null all
// give 0.
TEST(ReaderNames, NumbersAndNamesMatch) {
  struct Case { const char* name; int number; } cases[] = {
      {"NVDA", READER_NVDA}, {"JAWS", READER_JAWS}, {"SAPI5", READER_SAPI}, {"sapi5", READER_SAPI},
      {"UI Automation", READER_UIA}, {"SAPI", 0}, {"SAPI55", 0}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(readerNumberByName(c.name), c.number) << (c.name ? c.name : "(null)");
  // Each number from 1 to READER_COUNT must survive the trip to its name and back.
  for (int number = 1; number <= READER_COUNT; ++number)
    EXPECT_EQ(readerNumberByName(readerName(number)), number) << number;
  // Numbers outside the range give an empty name, not a null pointer.
  EXPECT_STREQ(readerName(0), "");
  EXPECT_STREQ(readerName(READER_COUNT + 1), "");
}

// The cases fit rate / 5 - 10 in whole numbers after clamping the rate to 0..100, so the mapping
// rounds down: 4 gives 0 - 10 = -10 and 49 gives 9 - 10 = -1.
TEST(SapiRate, LibraryScaleMapsOntoSapiScale) {
  struct Case { int rate; int sapi; } cases[] = {
      {0, -10}, {4, -10}, {5, -9}, {25, -5}, {49, -1}, {50, 0}, {55, 1}, {99, 9}, {100, 10},
      {-7, -10}, {250, 10}};
  for (const Case& c : cases) EXPECT_EQ(sapiRateFromLibrary(c.rate), c.sapi) << "rate " << c.rate;
}

// Bytes below 0x80 and from 0xA0 up keep their value; 0x80 to 0x9F go through the code page's
// table, except the bytes it leaves undefined, which pass through unchanged.
TEST(TextConversion, Windows1252BecomesUtf16) {
  struct Case { const char* label; const char* text; std::u16string wide; } cases[] = {
      {"ascii", "Bonjour", u"Bonjour"},
      {"latin-1 range", "d\xe9j\xe0 \xff", u"d\u00e9j\u00e0 \u00ff"},
      {"euro and quotes", "\x80 \x93x\x94 \x85", u"\u20ac \u201cx\u201d \u2026"},
      {"last of the high range", "\x9f\x9c\x8c", u"\u0178\u0153\u0152"},
      {"undefined bytes keep their value", "\x81\x8d\x8f\x90\x9d", u"\u0081\u008d\u008f\u0090\u009d"},
      {"line breaks", "a\r\nb", u"a\r\nb"},
      {"empty", "", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(windows1252ToUtf16(c.text), c.wide) << c.label;
  EXPECT_EQ(windows1252ToUtf16(nullptr), u"");
}

// Drains the queue, writing each text, then "!" if it interrupts, then a space.
std::string queueContents(SpeechQueue& queue) {
  std::string out;
  SpeechRequest request;
  while (speechQueuePop(queue, &request))
    out += std::string(request.text.begin(), request.text.end()) + (request.interrupt ? "!" : "") + " ";
  return out;
}

// An interrupting push discards whatever still waits; requests pushed after it queue behind it as
// usual.
TEST(SpeechQueueTest, InterruptingRequestDropsWhatWaits) {
  SpeechQueue queue;
  speechQueuePush(queue, {u"a", false});
  speechQueuePush(queue, {u"b", false});
  speechQueuePush(queue, {u"c", true});
  speechQueuePush(queue, {u"d", false});
  EXPECT_EQ(queueContents(queue), "c! d ");
  SpeechRequest none;
  EXPECT_FALSE(speechQueuePop(queue, &none));
}

// The first request and LIMIT - 1 fillers fill the queue, so "last" pushes out the oldest. Its
// interrupt flag must pass to the new front, or the cut-off it asked for would be lost.
TEST(SpeechQueueTest, FloodDropsOldestButKeepsItsCutOff) {
  SpeechQueue queue;
  speechQueuePush(queue, {u"first", true});
  for (size_t i = 1; i < SPEECH_QUEUE_LIMIT; ++i) speechQueuePush(queue, {u"x", false});
  speechQueuePush(queue, {u"last", false});
  ASSERT_EQ(queue.pending.size(), SPEECH_QUEUE_LIMIT);
  EXPECT_EQ(queue.pending.front().text, u"x");
  EXPECT_TRUE(queue.pending.front().interrupt);
  EXPECT_EQ(queue.pending.back().text, u"last");
  EXPECT_FALSE(queue.pending.back().interrupt);
}

// ---- speech settings, over the recording library

std::vector<std::string> speechCalls() {
  std::vector<std::string> out;
  // The word before the first space is dropped, then only calls starting with "speech " are kept,
  // minus those 7 characters; a line with no space stays whole, since npos + 1 is 0.
  for (const std::string& line : recordedCalls()) {
    std::string call = line.substr(line.find(' ') + 1);
    if (call.rfind("speech ", 0) == 0) out.push_back(call.substr(7));
  }
  return out;
}

class SpeechSettingsTest : public ::testing::Test {
 protected:
  // Resets the settings and the library, then clears the recording so these setup calls never
  // appear in a test's expectations.
  void SetUp() override {
    appState.screenReader = -1;
    appState.messageHistory.clear();
    // -1 sits before the first message, so one step forward reads message 0.
    appState.historyPosition = -1;
    sapiEnable(0);
    setCurrentScreenReader(0);
    sapiSetRate(50);
    clearRecordedCalls();
  }
};

// Settings -1 and 0 reach nothing; reader 2 enables SAPI first and then sets the reader, and that
// order is checked.
TEST_F(SpeechSettingsTest, ApplyScreenReaderCallsTheLibraryOnlyForAChosenReader) {
  struct Case { int screenReader; std::vector<std::string> calls; } cases[] = {
      {-1, {}}, {0, {}}, {2, {"sapiEnable 1", "setCurrentScreenReader 2"}}};
  for (const Case& c : cases) {
    clearRecordedCalls();
    appState.screenReader = c.screenReader;
    applyScreenReader();
    EXPECT_EQ(speechCalls(), c.calls) << "screenReader " << c.screenReader;
  }
}

TEST_F(SpeechSettingsTest, ToggleTwiceReturnsToAutomaticDetection) {
  appState.screenReader = 2;  // chosen in the options dialog: counts as switched on
  // A chosen reader counts as on, so this toggle disables SAPI, returns the library to reader 0
  // and announces the change.
  toggleSapi();
  EXPECT_EQ(appState.screenReader, -1);
  EXPECT_EQ(speechCalls(), (std::vector<std::string>{"sapiEnable 0", "setCurrentScreenReader 0",
                                                     "sayStringA 1 Voix SAPI désactivée"}));
  clearRecordedCalls();
  // Switching on stores READER_SAPI and selects the reader by its name, not its number.
  toggleSapi();
  EXPECT_EQ(appState.screenReader, READER_SAPI);
  EXPECT_EQ(speechCalls(), (std::vector<std::string>{"sapiEnable 1", "setCurrentScreenReaderNameA SAPI5",
                                                     "sayStringA 1 Voix SAPI activée"}));
  clearRecordedCalls();
  toggleSapi();
  EXPECT_EQ(appState.screenReader, -1);
}

// The rate moves by delta and clamps to 0..100 (98 + 5 gives 100, 3 - 5 gives 0); with SAPI off
// nothing is called, which a null `expected` stands for.
TEST_F(SpeechSettingsTest, RateChangesAreClampedAndNeedSapi) {
  struct Case { const char* label; bool sapi; int rate; int delta; const char* expected; } cases[] = {
      {"98 + 5", true, 98, 5, "sapiSetRate 100"},
      {"3 - 5", true, 3, -5, "sapiSetRate 0"},
      {"50 + 5", true, 50, 5, "sapiSetRate 55"},
      {"100 + 5", true, 100, 5, "sapiSetRate 100"},
      {"SAPI not in use", false, 50, 5, nullptr},
  };
  for (const Case& c : cases) {
    sapiEnable(c.sapi ? 1 : 0);
    sapiSetRate(c.rate);
    // Cleared after the setup calls, so only the call made by changeSpeechRate is compared.
    clearRecordedCalls();
    changeSpeechRate(c.delta);
    std::vector<std::string> expected;
    if (c.expected) expected.push_back(c.expected);
    EXPECT_EQ(speechCalls(), expected) << c.label;
  }
}

// Steps share one history and each starts where the last one left off. The position clamps at
// either end, and the message there is spoken even when clamping kept it in place: 1 at position 2
// repeats "trois".
TEST_F(SpeechSettingsTest, ReadHistoryWalksAndClamps) {
  struct Case { int delta; int position; const char* spoken; } steps[] = {
      {1, 0, "un"}, {1, 1, "deux"}, {1000000000, 2, "trois"}, {1, 2, "trois"},
      {-1000000000, 0, "un"}, {-1, 0, "un"}};
  appState.messageHistory = {"un", "deux", "trois"};
  for (const Case& c : steps) {
    clearRecordedCalls();
    readHistory(c.delta);
    EXPECT_EQ(appState.historyPosition, c.position) << "delta " << c.delta;
    EXPECT_EQ(speechCalls(), std::vector<std::string>{std::string("sayStringA 1 ") + c.spoken})
        << "delta " << c.delta;
  }
}

TEST_F(SpeechSettingsTest, EmptyHistorySaysNothingAndKeepsItsPlace) {
  // With no messages, no delta moves the position off -1, and nothing is spoken.
  for (int delta : {1, -1, -1000000000, 1000000000}) {
    readHistory(delta);
    EXPECT_EQ(appState.historyPosition, -1) << "delta " << delta;
  }
  EXPECT_EQ(speechCalls(), std::vector<std::string>{});
  // The first message kept afterwards is the first one read.
  appState.messageHistory = {"premier", "second"};
  // The position stayed at -1, so one step forward lands on 0.
  readHistory(1);
  EXPECT_EQ(speechCalls(), std::vector<std::string>{"sayStringA 1 premier"});
}

}  // namespace
