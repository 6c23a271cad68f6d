// Chat history, daily log, links in the history and the chat recall list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui_native.h"
#include "base/recorder.h"
#include "base/state.h"
#include "base/ui.h"
#include "chat/history.h"

namespace {

// Two distinct fake handles, so the fake UI and the recorded calls can tell the history field from
// the chat field; the chat handle also shows up as its number in the recorded select calls checked
// below.
WindowHandle const kHistory = (WindowHandle)0x20;
WindowHandle const kChat = (WindowHandle)0x30;

// Drops each recorded line up to and including its first blank, keeps only the calls that start
// with the subsystem word and a blank, and strips that word: a line ending in "speech sayStringA 0
// t" gives "sayStringA 0 t".
std::vector<std::string> callsOf(const char* subsystem) {
  std::vector<std::string> out;
  const std::string prefix = std::string(subsystem) + " ";
  for (const std::string& line : recordedCalls()) {
    // A line with no blank makes find return npos, and npos + 1 wraps to 0, so the whole line is
    // matched.
    std::string call = line.substr(line.find(' ') + 1);
    if (call.rfind(prefix, 0) == 0) out.push_back(call.substr(prefix.size()));
  }
  return out;
}

// A file that cannot be opened reads as an empty string, so the content checks below fail instead
// of throwing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class HistoryTest : public ::testing::Test {
 protected:
  // Closes any log left open first, so no test writes into a file from an earlier one; capacity 16
  // is the baseline the growth test counts from.
  void SetUp() override {
    closeLog();
    appState.historyEdit = kHistory;
    appState.chatEdit = kChat;
    appState.messageHistory.clear();
    appState.messageHistoryCapacity = 16;
    appState.modalBoxOpen = 0;
    appState.chatRecall.clear();
    appState.chatRecallIndex = 0;
    fakeUiReset();
    clearRecordedCalls();
    char folder[] = "/tmp/history_test_XXXXXX";
    // mkdtemp swaps the X's in place for a unique name; the ASSERT stops the test before anything
    // can be written to a bad path.
    ASSERT_NE(mkdtemp(folder), nullptr);
    tempFolder = folder;
  }
  // Removes only the one log file a test names in logPath; rmdir then succeeds only if the folder
  // is empty.
  void TearDown() override {
    closeLog();
    std::remove(logPath.c_str());
    rmdir(tempFolder.c_str());
  }
  // addChatMessage takes a writable char* and rewrites line-break bytes in place, so the text is
  // first copied into its own NUL-terminated buffer.
  void say(const std::string& text, int flags) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    addChatMessage(buffer.data(), flags);
  }
  std::string tempFolder;
  std::string logPath;
};

TEST_F(HistoryTest, CapacityGrowsAtSeventeenthAndTwentySixthMessage) {
  // The steps fit capacity * 3 / 2 + 1: 16 becomes 25 when the 17th message arrives, and 25
  // becomes 37 + 1 = 38 at the 26th.
  struct Step { int messages; size_t capacity; } steps[] = {{16, 16}, {17, 25}, {25, 25}, {26, 38}};
  int added = 0;
  for (const Step& s : steps) {
    while (added < s.messages) say("m" + std::to_string(added++), SAY_SPEAK);
    EXPECT_EQ(appState.messageHistoryCapacity, s.capacity) << s.messages << " messages";
    EXPECT_EQ(appState.messageHistory.size(), (size_t)s.messages);
  }
}

// The capacity check runs before the keep flag is looked at, so a full history still grows to 25
// while the unkept message leaves the size at 16.
TEST_F(HistoryTest, FullHistoryGrowsEvenForAnUnkeptMessage) {
  for (int i = 0; i < 16; ++i) say("m", SAY_SPEAK);
  say("sans historique", SAY_SPEAK | SAY_NO_KEEP);
  EXPECT_EQ(appState.messageHistoryCapacity, 25u);
  EXPECT_EQ(appState.messageHistory.size(), 16u);
}

// The table shows that bit 1 asks for speech, which happens only when the main window is active or
// a modal box is open, unless bit 8 is also set; bit 8 alone speaks nothing, and bit 2 turns the
// record's first argument into 1.
TEST_F(HistoryTest, ForegroundRuleDecidesWhatIsSpoken) {
  struct Case {
    const char* label;
    bool active;
    int modal;
    int flags;
    const char* spoken;  // expected sayStringA record, nullptr for none
  } cases[] = {
      {"say in front", true, 0, 1, "sayStringA 0 t"},
      {"say behind", false, 0, 1, nullptr},
      {"say behind with a box open", false, 1, 1, "sayStringA 0 t"},
      {"sayi in front", true, 0, 3, "sayStringA 1 t"},
      {"sayi behind", false, 0, 3, nullptr},
      {"saynh in front", true, 0, 5, "sayStringA 0 t"},
      {"saynh behind", false, 0, 5, nullptr},
      {"sayurg behind", false, 0, 9, "sayStringA 0 t"},
      {"background flag alone speaks nothing", true, 0, 8, nullptr},
      {"keep only", true, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    fakeUiSetMainWindowActive(c.active);
    appState.modalBoxOpen = c.modal;
    clearRecordedCalls();
    say("t", c.flags);
    // An empty vector means the message must produce no speech record at all.
    std::vector<std::string> expected;
    if (c.spoken) expected.push_back(c.spoken);
    EXPECT_EQ(callsOf("speech"), expected) << c.label;
  }
}

TEST_F(HistoryTest, LineBreakBytesBecomeLineBreaksEverywhere) {
  // On POSIX the backslashes are ordinary filename characters, so appDataPath "/data" puts the log
  // in tempFolder as one file whose name begins with "data\KorvelanTovra\".
  logPath = tempFolder + "/data\\KorvelanTovra\\";
  appState.appDataPath = tempFolder + "/data";
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  char day[32];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  logPath += day;
  ASSERT_EQ(openLog(), 1);
  // The bytes 0x01 0x02 mark a line break; they must come out as CR LF in the buffer, the history,
  // the display, the spoken text (recorded escaped as \r\n) and the log.
  char text[] = "ligne 1\x01\x02ligne 2";
  addChatMessage(text, SAY_SPEAK);
  EXPECT_STREQ(text, "ligne 1\r\nligne 2");
  ASSERT_EQ(appState.messageHistory.size(), 1u);
  EXPECT_EQ(appState.messageHistory[0], "ligne 1\r\nligne 2");
  EXPECT_EQ(fakeUiHistoryText(), "\r\nligne 1\r\nligne 2");
  EXPECT_EQ(callsOf("speech"), std::vector<std::string>{"sayStringA 0 ligne 1\\r\\nligne 2"});
  // Read while the log is still open: each message reaches the file at once.
  const std::string log = readFile(logPath);
  // 34 is the length of "Log started on DD.MM.YYYY HH:MM:SS", so the 18-byte tail, CR LF plus two
  // 7-character lines joined by CR LF, cannot fall into the start line.
  ASSERT_GE(log.size(), 34u) << log;
  EXPECT_EQ(log.substr(log.size() - 18), "\r\nligne 1\r\nligne 2");
}

TEST_F(HistoryTest, UnkeptTextStaysOutOfHistoryDisplayAndLog) {
  appState.appDataPath = tempFolder;
  ASSERT_EQ(openLog(), 1);
  say("gardé", SAY_SPEAK);
  say("oublié", SAY_SPEAK | SAY_NO_KEEP);
  say("encore", SAY_SPEAK);
  EXPECT_EQ(appState.messageHistory, (std::vector<std::string>{"gardé", "encore"}));
  EXPECT_EQ(fakeUiHistoryText(), "\r\ngardé\r\nencore");
  FILE* file = appState.logFile;
  ASSERT_NE(file, nullptr);
  // The log stays open while it is read, so its stream is flushed first.
  std::fflush(file);
  char name[64];
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  std::snprintf(name, sizeof name, "\\KorvelanTovra\\%04d-%02d-%02d.log", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday);
  // Appending the name to tempFolder with no slash puts the file beside the folder, named after
  // it, matching where openLog wrote it.
  logPath = tempFolder + name;
  const std::string log = readFile(logPath);
  EXPECT_EQ(log.find("oublié"), std::string::npos);
  EXPECT_NE(log.find("\r\ngardé\r\nencore"), std::string::npos) << log;
}

// A second openLog on an open log still returns 1, and so does a second closeLog after logFile has
// been cleared to null.
TEST_F(HistoryTest, LogStartsWithItsLineAndOpensOnce) {
  appState.appDataPath = tempFolder;
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(openLog(), 1);
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(openLog(), 1);  // already open: no second start line
  say("bonjour", SAY_SPEAK);
  FILE* open = appState.logFile;
  EXPECT_EQ(closeLog(), 1);
  EXPECT_EQ(appState.logFile, nullptr);
  EXPECT_NE(open, nullptr);
  EXPECT_EQ(closeLog(), 1);
  // Accept either second around the call (and either day around midnight).
  bool matched = false;
  // The start line carries seconds, so each second between before and after is tried; the exact
  // match also shows there is one start line and that the message follows after a single CR LF
  // with nothing trailing.
  for (std::time_t t = before; t <= after && !matched; ++t) {
    std::tm local = *std::localtime(&t);
    char name[64], start[64];
    std::snprintf(name, sizeof name, "\\KorvelanTovra\\%04d-%02d-%02d.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    std::snprintf(start, sizeof start, "Log started on %02d.%02d.%04d %02d:%02d:%02d", local.tm_mday,
                  local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    const std::string log = readFile(tempFolder + name);
    if (log == std::string(start) + "\r\nbonjour") {
      matched = true;
      logPath = tempFolder + name;
    }
  }
  EXPECT_TRUE(matched);
}

TEST_F(HistoryTest, LogThatCannotBeOpenedIsNotReported) {
  // The missing subfolder makes opening fail; openLog returns 0, and messages are still kept in
  // the history without a log.
  appState.appDataPath = tempFolder + "/missing/";
  EXPECT_EQ(openLog(), 0);
  EXPECT_EQ(appState.logFile, nullptr);
  say("sans log", SAY_SPEAK);
  EXPECT_EQ(appState.messageHistory.size(), 1u);
}

TEST(LinkAtCaret, TakesTheWordAroundTheCaret) {
  const std::string text = "\r\nvoir http://a.fr/x et https://b.fr  ftp://c\r\nhttp://d.fr\r\nHTTP://e.fr";
  // Caret position is an offset from the first occurrence of the needle in the text.
  auto at = [&](const char* needle, int offset) { return text.find(needle) + offset; };
  struct Case { const char* label; size_t caret; const char* link; } cases[] = {
      {"start of the link", at("http://a", 0), "http://a.fr/x"},
      {"inside the link", at("a.fr", 2), "http://a.fr/x"},
      {"blank just after the link", at(" et", 0), "http://a.fr/x"},
      {"https link", at("b.fr", 0), "https://b.fr"},
      {"second of two blanks", at("  ftp", 1), ""},
      {"other word", at("voir", 1), ""},
      {"other scheme", at("ftp", 3), ""},
      {"line end after a link", at("\r\nHTTP", 0), "http://d.fr"},
      {"line end after another word", at("\r\nhttp://d", 0), ""},
      {"link at a line start", at("http://d", 0), "http://d.fr"},
      {"upper-case scheme", at("HTTP", 2), ""},
      {"leading empty line", 0, ""},
      {"past the end", text.size() + 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(linkAtCaret(text, c.caret), c.link) << c.label;
  struct Edge { const char* label; const char* text; size_t caret; const char* link; } edges[] = {
      {"whole text is a link, caret at 0", "http://x.fr", 0, "http://x.fr"},
      {"caret at the end of a link", "http://x.fr", 11, "http://x.fr"},
      {"scheme alone", "http:// ", 3, ""},
      {"empty text", "", 0, ""},
  };
  for (const Edge& e : edges) EXPECT_EQ(linkAtCaret(e.text, e.caret), e.link) << e.label;
}

TEST_F(HistoryTest, EnterOnALinkOpensItOtherwiseNothing) {
  uiSetText(kHistory, "\r\nlien http://tovra.example/aide ici");
  // Caret 12 lies inside the URL, which starts at offset 7 after the CR LF and "lien "; caret 3
  // lies in "lien", so nothing is opened and the call returns 0.
  uiSelectText(kHistory, 12, 12);
  clearRecordedCalls();
  EXPECT_EQ(openLinkAtCaret(), 1);
  EXPECT_EQ(callsOf("ui"), std::vector<std::string>{"openUrl http://tovra.example/aide"});
  uiSelectText(kHistory, 3, 3);
  clearRecordedCalls();
  EXPECT_EQ(openLinkAtCaret(), 0);
  EXPECT_EQ(callsOf("ui"), std::vector<std::string>{});
}

TEST_F(HistoryTest, RecallRemembersOnlyPrefixedLinesWithABlank) {
  // The table shows that only lines starting with "/" or "@" and holding a blank are remembered,
  // and that case matters: "/ME" and "@ALICE" are not.
  struct Case { const char* line; bool remembered; } cases[] = {
      {"/me danse", true}, {"/who", false}, {"bonjour @Bob x", false}, {"@Alice coucou", true},
      {"@ALICE autre", false}, {"/ME encore", false}, {"@Bob  deux blancs", true}};
  for (const Case& c : cases) {
    uiSetText(kChat, c.line);
    sendChatInput();
    EXPECT_EQ(uiGetText(kChat, 3999), "") << c.line;
  }
  // Recall lists the newest line first; sending also empties the chat field each time.
  EXPECT_EQ(appState.chatRecall,
            (std::vector<std::string>{"@Bob  deux blancs", "@Alice coucou", "/me danse"}));
  // Up three times and once more stays on the oldest; the message after the first
  // blank is selected.
  struct Step { int step; const char* shown; int selectFrom; } steps[] = {
      {1, "@Bob  deux blancs", 5}, {1, "@Alice coucou", 7}, {1, "/me danse", 4}, {1, "/me danse", 4},
      {-1, "@Alice coucou", 7}};
  for (const Step& s : steps) {
    clearRecordedCalls();
    EXPECT_EQ(recallChatLine(s.step), 1);
    EXPECT_EQ(uiGetText(kChat, 3999), s.shown);
    EXPECT_EQ(callsOf("ui"), std::vector<std::string>{"select " + std::to_string((uintptr_t)kChat) + " " +
                                                      std::to_string(s.selectFrom) + " -1"})
        << s.shown;
  }
  // Stepping far forward stops at index -1, which shows an empty field rather than wrapping
  // around.
  EXPECT_EQ(recallChatLine(-5), 1);
  EXPECT_EQ(appState.chatRecallIndex, -1);
  EXPECT_EQ(uiGetText(kChat, 3999), "");
}

}  // namespace

// Each message goes on its own line; every line end inside it becomes the CR LF
// an edit control breaks lines at, and a CR LF stays one line break.
TEST(HistoryDisplay, LineEndsBecomeCrLf) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // A lone CR or a lone LF becomes CR LF, LF CR counts as two breaks, and bytes above 0x7F pass
  // through unchanged.
  const Case cases[] = {
      {"bonjour", "\r\nbonjour"},
      {"", "\r\n"},
      {"a\rb", "\r\na\r\nb"},
      {"a\nb", "\r\na\r\nb"},
      {"a\r\nb", "\r\na\r\nb"},
      {"a\n\rb", "\r\na\r\n\r\nb"},
      {"fin\r", "\r\nfin\r\n"},
      {"\r\n\r\n", "\r\n\r\n\r\n"},
      {"d\xe9j\xe0 \xab vu \xbb", "\r\nd\xe9j\xe0 \xab vu \xbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(historyDisplayText(c.text), c.shown);
  }
}

TEST(FocusChat, FlagsGiveTheFieldsActions) {
  using T = ChatTextAction;
  using S = ChatSelection;
  struct Case {
    int flags;
    T text;
    bool focus;
    S selection;
  };
  // Bits 1 focus the field, 2 select all, 4 insert at the caret, 8 leave the text, and 16 keep the
  // selection; -1 sets every bit, so it gives the same plan as 31.
  const Case cases[] = {
      {0, T::replaceAll, false, S::caretAtEnd},
      {1, T::replaceAll, true, S::caretAtEnd},
      {2, T::replaceAll, false, S::selectAll},
      {4, T::insertAtCaret, false, S::caretAtEnd},
      {8, T::leave, false, S::caretAtEnd},
      {16, T::replaceAll, false, S::keep},
      {6, T::insertAtCaret, false, S::selectAll},
      {12, T::insertAtCaret, false, S::caretAtEnd},  // 4 wins over 8
      {18, T::replaceAll, false, S::selectAll},       // 2 wins over 16
      {25, T::leave, true, S::keep},
      {31, T::insertAtCaret, true, S::selectAll},
      {32, T::replaceAll, false, S::caretAtEnd},  // unknown bits change nothing
      {-1, T::insertAtCaret, true, S::selectAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const FocusChatPlan plan = focusChatPlan(c.flags);
    EXPECT_EQ(plan.text, c.text);
    EXPECT_EQ(plan.focus, c.focus);
    EXPECT_EQ(plan.selection, c.selection);
  }
}
