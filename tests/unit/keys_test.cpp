// Key routing of the main window's controls: which keys stay local, which move in
// the current menu and which are reported to the server.
#include <gtest/gtest.h>

#include <string>

#include "app/history.h"
#include "app/keys.h"
#include "app/ui.h"
#include "app/ui_native.h"
#include "base/recorder.h"
#include "menu_fixture.h"

using namespace menutest;

namespace {

class KeysTest : public ::testing::Test {
 protected:
  PairedConnection current;
  void SetUp() override {
    resetMenuWorld(current);
    appState.chatRecall.clear();
    appState.chatRecallIndex = 0;
    appState.messageHistory = {"premier", "deuxième", "dernier"};
    appState.historyPosition = 1;
    fillKeyForwardTable();
  }
  void TearDown() override {
    menuClose(1000000);
    setCurrentConnection(nullptr);
  }
  bool recorded(const std::string& needle) {
    for (const std::string& line : recordedCalls())
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }
};

TEST_F(KeysTest, ForwardTableHoldsReportableKeysOnly) {
  struct Case { int key; bool set; } cases[] = {
      {13, true}, {32, true}, {46, true}, {48, true}, {57, true}, {65, true}, {90, true},
      {93, true}, {96, true}, {112, true}, {114, true}, {115, false}, {119, false}, {120, true},
      {123, false}, {135, true}, {9, false}, {27, false}, {37, false}, {16, false}, {136, false}};
  for (const Case& c : cases)
    EXPECT_EQ(appState.keyForwardTable[c.key] != 0, c.set) << "key " << c.key;
}

TEST_F(KeysTest, TabMovesFocusInBothDirections) {
  struct Case { WindowHandle from; int shift; WindowHandle to; bool speaks; } cases[] = {
      {kHistory, 0, kList, false}, {kList, 0, kChat, false}, {kChat, 0, kHistory, true},
      {kChat, 1, kList, false}, {kHistory, 1, kChat, false}, {kList, 1, kHistory, true}};
  for (const Case& c : cases) {
    clearRecordedCalls();
    appState.shiftDown = c.shift;
    EXPECT_EQ(handleKeyDown(9, c.from), 1);
    EXPECT_EQ(handleKeyUp(9, c.from), 1);
    EXPECT_TRUE(recorded("ui setFocus " + std::to_string((uintptr_t)c.to)))
        << "from " << c.from << " shift " << c.shift;
    EXPECT_EQ(recorded("speech sayStringA 1 Historique"), c.speaks) << "from " << c.from;
  }
}

TEST_F(KeysTest, ModifiersFollowKeysAndAltReleaseClearsCtrl) {
  handleKeyDown(17, kList);
  handleKeyDown(18, kList);
  EXPECT_EQ(appState.ctrlDown, 1);
  EXPECT_EQ(appState.altDown, 1);
  handleKeyUp(18, kList);
  EXPECT_EQ(appState.ctrlDown, 0);
  EXPECT_EQ(appState.altDown, 0);
  handleKeyDown(160, kChat);
  EXPECT_EQ(appState.shiftDown, 1);
  handleKeyUp(161, kChat);
  EXPECT_EQ(appState.shiftDown, 0);
}

TEST_F(KeysTest, ResultsOfKeysWithoutAMenu) {
  struct Case { const char* label; int key; WindowHandle control; int down; int up; } cases[] = {
      {"escape in chat", 27, kChat, 1, 0},
      {"escape in list", 27, kList, 1, 0},
      {"letter in chat types", 65, kChat, 0, 0},
      {"arrow in history", 38, kHistory, 0, 0},
      {"arrow in list without menu", 40, kList, 0, 1},
      {"home in chat", 36, kChat, 0, 0},
      {"page up in history", 33, kHistory, 0, 0},
      {"page up in list", 33, kList, 1, 1},
      {"left in chat", 37, kChat, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handleKeyDown(c.key, c.control), c.down) << c.label;
    EXPECT_EQ(handleKeyUp(c.key, c.control), c.up) << c.label;
  }
}

TEST_F(KeysTest, ChatRecallKeepsOnePrefixWordAndSelectsTheMessage) {
  uiSetText(kChat, "@Bob salut");
  sendChatInput();
  uiSetText(kChat, "@bob ça va");
  sendChatInput();
  uiSetText(kChat, "bonjour");
  sendChatInput();
  ASSERT_EQ(appState.chatRecall.size(), 1u);
  EXPECT_EQ(appState.chatRecall[0], "@Bob salut");
  EXPECT_EQ(uiGetText(kChat, 3999), "");
  EXPECT_EQ(appState.chatRecallIndex, -1);

  clearRecordedCalls();
  EXPECT_EQ(handleKeyDown(38, kChat), 1);
  EXPECT_EQ(uiGetText(kChat, 3999), "@Bob salut");
  EXPECT_TRUE(recorded("ui select " + std::to_string((uintptr_t)kChat) + " 5 -1"));
  EXPECT_EQ(handleKeyDown(40, kChat), 1);
  EXPECT_EQ(uiGetText(kChat, 3999), "");
  EXPECT_EQ(handleKeyDown(40, kChat), 1);
  EXPECT_EQ(appState.chatRecallIndex, -1);
}

TEST_F(KeysTest, ChatRecallDropsTheOldestOfThirtyThreeLines) {
  for (int i = 0; i < 33; ++i) {
    std::string line = "@p" + std::to_string(i) + " x";
    uiSetText(kChat, line.c_str());
    sendChatInput();
  }
  ASSERT_EQ(appState.chatRecall.size(), 32u);
  EXPECT_EQ(appState.chatRecall.front(), "@p32 x");
  EXPECT_EQ(appState.chatRecall.back(), "@p1 x");
}

TEST_F(KeysTest, EmptyChatFieldSendsNothingAndKeepsRecallIndex) {
  appState.chatRecallIndex = 0;
  uiSetText(kChat, "");
  sendChatInput();
  EXPECT_EQ(appState.chatRecallIndex, 0);
}

// One key-down in one control with modifiers held and a menu (or none) current:
// the result, the line reported to the server, the menu's current entry after it,
// and what was spoken (history reading or a refused move).
struct Route {
  const char* label;
  int key;
  WindowHandle control;
  const char* modifiers;  // letters of "s" Shift, "c" Ctrl, "a" Alt
  int menuFlags;          // -1: no menu
  int result;
  const char* line;
  int selected;  // of the menu after the key; -1 when it was closed or there is none
  const char* spoken;
};

const int kNoMenu = -1;

class KeyRoutingTest : public KeysTest {
 protected:
  // Menu 7: three entries "Un", "Deux", "Trois", values v0..v2, entry 1 current.
  void openMenu(int flags) {
    serverLine("menu 7|1|3|1|" + std::to_string(flags) + "|x|Un|v0|snd0|x|Deux|v1|snd1|x|Trois|v2|snd2|x");
  }
  void check(const Route& r) {
    SCOPED_TRACE(r.label);
    menuClose(1000000);
    if (r.menuFlags != kNoMenu) openMenu(r.menuFlags);
    const std::string modifiers = r.modifiers;
    appState.shiftDown = modifiers.find('s') != std::string::npos;
    appState.ctrlDown = modifiers.find('c') != std::string::npos;
    appState.altDown = modifiers.find('a') != std::string::npos;
    appState.historyPosition = 1;
    clearRecordedCalls();
    current.received();
    EXPECT_EQ(handleKeyDown(r.key, r.control), r.result);
    EXPECT_EQ(current.received(), r.line);
    EXPECT_EQ(appState.currentMenu ? appState.currentMenu->selected : -1, r.selected);
    std::string spoken;
    for (const std::string& event : playerEvents())
      if (event.rfind("say ", 0) == 0) spoken += (spoken.empty() ? "" : "; ") + event.substr(4);
    EXPECT_EQ(spoken, r.spoken);
  }
};

TEST_F(KeyRoutingTest, KeyDownTable) {
  const Route routes[] = {
      // label, key, control, modifiers, menu flags, result, line, selected, spoken
      {"Enter in the list chooses", 13, kList, "", 0, 1, "select 7|1|v1\n", -1, ""},
      {"Shift+Enter in the list reports", 13, kList, "s", 0, 1, "key 269\n", 1, ""},
      {"Alt+Enter in a keyed list reports the context", 13, kList, "a", MENU_KEYED, 1, "kem 1037|7|1|v1\n", 1, ""},
      {"Enter in the list without a menu reports", 13, kList, "", kNoMenu, 1, "key 13\n", -1, ""},
      {"Enter in the history off a link reports", 13, kHistory, "", 0, 1, "key 13\n", 1, ""},
      {"Ctrl+Enter in the history does nothing", 13, kHistory, "c", 0, 1, "", 1, ""},
      {"Escape in the list cancels", 27, kList, "", 0, 1, "select 7|-1|-1\n", -1, ""},
      {"Escape in a stay-open list cancels and stays", 27, kList, "", MENU_STAY_OPEN, 1, "select 7|-1|-1\n", 1, ""},
      {"Escape in the chat does nothing", 27, kChat, "", 0, 1, "", 1, ""},
      {"Escape in the list without a menu", 27, kList, "", kNoMenu, 1, "", -1, ""},
      {"Down moves", 40, kList, "", 0, 1, "", 2, ""},
      {"Up moves in a type-ahead menu", 38, kList, "", MENU_TYPE_AHEAD, 1, "", 0, ""},
      {"Shift+Down in a keyed menu reports", 40, kList, "s", MENU_KEYED, 1, "kem 296|7|1|v1\n", 1, ""},
      {"Shift+Up in a keyed menu reports", 38, kList, "s", MENU_KEYED, 1, "kem 294|7|1|v1\n", 1, ""},
      {"Shift+Down in a plain menu moves", 40, kList, "s", 0, 1, "", 2, ""},
      {"Ctrl+Up jumps to the first entry", 38, kList, "c", 0, 1, "", 0, ""},
      {"Ctrl+Shift+Left in a keyed menu reports", 37, kList, "cs", MENU_KEYED, 1, "kem 805|7|1|v1\n", 1, ""},
      {"Alt does not matter for arrows", 39, kList, "a", MENU_KEYED, 1, "", 2, ""},
      {"Up in the list without a menu is passed on", 38, kList, "", kNoMenu, 0, "", -1, ""},
      {"Up in the history is passed on", 38, kHistory, "", 0, 0, "", 1, ""},
      {"Left in the chat is passed on", 37, kChat, "", 0, 0, "", 1, ""},
      {"Home in the list reads the first message", 36, kList, "", 0, 1, "", 1, "1 premier"},
      {"End in the list reads the last message", 35, kList, "", 0, 1, "", 1, "1 dernier"},
      {"Ctrl+Home in the list jumps to the first entry", 36, kList, "c", 0, 1, "", 0, ""},
      {"Ctrl+End in the list jumps to the last entry", 35, kList, "c", 0, 1, "", 2, ""},
      {"Ctrl+Home without a menu reads the first message", 36, kList, "c", kNoMenu, 1, "", -1, "1 premier"},
      {"Home in the chat is passed on", 36, kChat, "", 0, 0, "", 1, ""},
      {"Page Up in the chat reads the previous message", 33, kChat, "", 0, 1, "", 1, "1 premier"},
      {"Shift+Page Down in the list reads the last message", 34, kList, "s", 0, 1, "", 1, "1 dernier"},
      {"Page Down in the history is passed on", 34, kHistory, "", 0, 0, "", 1, ""},
      {"a letter of a type-ahead menu is searched", 65, kList, "", MENU_TYPE_AHEAD, 0, "", 1, ""},
      {"a digit of a type-ahead menu is searched", 49, kList, "", MENU_TYPE_AHEAD, 0, "", 1, ""},
      {"Shift+letter of a type-ahead menu reports", 65, kList, "s", MENU_TYPE_AHEAD, 0, "key 321\n", 1, ""},
      {"Space in a type-ahead menu reports", 32, kList, "", MENU_TYPE_AHEAD, 0, "key 32\n", 1, ""},
      {"a letter in the list reports", 65, kList, "", 0, 0, "key 65\n", 1, ""},
      {"a letter in a keyed list reports the context", 65, kList, "", MENU_KEYED, 0, "kem 65|7|1|v1\n", 1, ""},
      {"a letter in the history reports", 65, kHistory, "", 0, 0, "key 65\n", 1, ""},
      {"a letter in the chat types", 65, kChat, "", MENU_KEYED, 0, "", 1, ""},
      {"Shift+letter in the chat types", 65, kChat, "s", 0, 0, "", 1, ""},
      {"Ctrl+A in the chat reports and is passed on", 65, kChat, "c", 0, 0, "key 577\n", 1, ""},
      {"F8 is an accelerator and stays local", 119, kList, "", 0, 0, "", 1, ""},
      {"F12 stays local", 123, kChat, "c", 0, 0, "", 1, ""},
      {"F1 is reported from the history", 112, kHistory, "", 0, 0, "key 112\n", 1, ""},
      {"Insert is never reported", 45, kList, "", 0, 0, "", 1, ""},
      {"Tab is consumed", 9, kList, "", 0, 1, "", 1, ""},
  };
  for (const Route& r : routes) check(r);
}

TEST_F(KeyRoutingTest, EnterInTheChatSendsTheChatLine) {
  uiSetText(kChat, "salut");
  check({"Enter in the chat", 13, kChat, "c", 0, 1, "input 60003|salut\n", 1, ""});
}

TEST_F(KeyRoutingTest, KeyUpOfMovingKeysIsConsumedInTheListOnly) {
  for (int key = 33; key <= 40; ++key) {
    EXPECT_EQ(handleKeyUp(key, kList), 1) << key;
    EXPECT_EQ(handleKeyUp(key, kChat), 0) << key;
    EXPECT_EQ(handleKeyUp(key, kHistory), 0) << key;
  }
  EXPECT_EQ(handleKeyUp(65, kList), 0);
  EXPECT_EQ(handleKeyUp(13, kList), 0);
}
}
