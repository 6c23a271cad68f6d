// Key routing of the main window's controls: which keys stay local, which move in
// the current menu and which are reported to the server.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "app/keys.h"
#include "app/ui_native.h"
#include "base/key_codes.h"
#include "base/recorder.h"
#include "base/ui.h"
#include "chat/history.h"
#include "menu_fixture.h"

using namespace menutest;

namespace {

// Puts every key test on the shared menu world, with a three-message history read from position 1,
// an empty chat recall and a filled forward table, so Home, End and Page keys have known messages
// to speak.
class KeysTest : public ::testing::Test {
 protected:
  PairedConnection current;
  void SetUp() override {
    resetMenuWorld(current);
    appState.chatRecall.clear();
    appState.chatRecallIndex = 0;
    appState.messageHistory = {"premier", "deuxième", "dernier"};
    appState.historyPosition = 1;
    // The forward table decides which keys are reported and is read by
    // ForwardTableHoldsReportableKeysOnly, so it must be filled before any key is handled.
    fillKeyForwardTable();
  }
  void TearDown() override {
    // The count is far above the 16 menus the stack keeps, so it covers every menu a test can
    // leave open. The connection is unset before `current` goes away with the fixture.
    menuClose(1000000);
    setCurrentConnection(nullptr);
  }
  // Searches every recorded call for a substring, so the needle need not match a whole record.
  bool recorded(const std::string& needle) {
    for (const std::string& line : recordedCalls())
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }
};

// F4, F8 and F12 are the function keys left out, and KEY_F24 + 1 checks that the reportable range
// ends at F24.
TEST_F(KeysTest, ForwardTableHoldsReportableKeysOnly) {
  struct Case { int key; bool set; } cases[] = {
      {KEY_RETURN, true}, {KEY_SPACE, true}, {KEY_DELETE, true}, {KEY_0, true}, {KEY_9, true},
      {KEY_A, true}, {KEY_Z, true}, {KEY_APPS, true}, {KEY_NUMPAD_0, true}, {KEY_F1, true},
      {KEY_F3, true}, {KEY_F4, false}, {KEY_F8, false}, {KEY_F9, true}, {KEY_F12, false},
      {KEY_F24, true}, {KEY_TAB, false}, {KEY_ESCAPE, false}, {KEY_LEFT, false}, {KEY_SHIFT, false},
      {KEY_F24 + 1, false}};
  for (const Case& c : cases)
    EXPECT_EQ(appState.keyForwardTable[c.key] != 0, c.set) << "key " << c.key;
}

// Tab walks History, List, Chat and back in that order, and Shift+Tab walks it backwards. Only
// arriving at the history speaks its name, and both key-down and key-up are consumed.
TEST_F(KeysTest, TabMovesFocusInBothDirections) {
  struct Case { WindowHandle from; int shift; WindowHandle to; bool speaks; } cases[] = {
      {kHistory, 0, kList, false}, {kList, 0, kChat, false}, {kChat, 0, kHistory, true},
      {kChat, 1, kList, false}, {kHistory, 1, kChat, false}, {kList, 1, kHistory, true}};
  for (const Case& c : cases) {
    clearRecordedCalls();
    appState.shiftDown = c.shift;
    EXPECT_EQ(handleKeyDown(KEY_TAB, c.from), 1);
    EXPECT_EQ(handleKeyUp(KEY_TAB, c.from), 1);
    // The focus call records the window handle as an unsigned integer, hence the cast.
    EXPECT_TRUE(recorded("ui setFocus " + std::to_string((uintptr_t)c.to)))
        << "from " << c.from << " shift " << c.shift;
    EXPECT_EQ(recorded("speech sayStringA 1 Historique"), c.speaks) << "from " << c.from;
  }
}

// Releasing Alt clears Ctrl as well. Left and right Shift share one flag, so a right-Shift release
// clears a left-Shift press.
TEST_F(KeysTest, ModifiersFollowKeysAndAltReleaseClearsCtrl) {
  handleKeyDown(KEY_CONTROL, kList);
  handleKeyDown(KEY_ALT, kList);
  EXPECT_EQ(appState.ctrlDown, 1);
  EXPECT_EQ(appState.altDown, 1);
  handleKeyUp(KEY_ALT, kList);
  EXPECT_EQ(appState.ctrlDown, 0);
  EXPECT_EQ(appState.altDown, 0);
  handleKeyDown(KEY_LEFT_SHIFT, kChat);
  EXPECT_EQ(appState.shiftDown, 1);
  handleKeyUp(KEY_RIGHT_SHIFT, kChat);
  EXPECT_EQ(appState.shiftDown, 0);
}

// Escape is consumed on key-down only. Down in the list without a menu is consumed on key-up only.
// Page Up in the list is consumed both ways.
TEST_F(KeysTest, ResultsOfKeysWithoutAMenu) {
  struct Case { const char* label; int key; WindowHandle control; int down; int up; } cases[] = {
      {"escape in chat", KEY_ESCAPE, kChat, 1, 0},
      {"escape in list", KEY_ESCAPE, kList, 1, 0},
      {"letter in chat types", KEY_A, kChat, 0, 0},
      {"arrow in history", KEY_UP, kHistory, 0, 0},
      {"arrow in list without menu", KEY_DOWN, kList, 0, 1},
      {"home in chat", KEY_HOME, kChat, 0, 0},
      {"page up in history", KEY_PAGE_UP, kHistory, 0, 0},
      {"page up in list", KEY_PAGE_UP, kList, 1, 1},
      {"left in chat", KEY_LEFT, kChat, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handleKeyDown(c.key, c.control), c.down) << c.label;
    EXPECT_EQ(handleKeyUp(c.key, c.control), c.up) << c.label;
  }
}

// Only lines that start with an @ word are recalled, one per word compared without case, and the
// first line sent is the one kept: "@bob ça va" adds nothing and "bonjour" is not kept. Sending
// empties the field and parks the index at -1.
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
  EXPECT_EQ(handleKeyDown(KEY_UP, kChat), 1);
  EXPECT_EQ(uiGetText(kChat, 3999), "@Bob salut");
  // The selection runs from 5, just after "@Bob ", to the end, so typing replaces the message and
  // keeps the addressee.
  EXPECT_TRUE(recorded("ui select " + std::to_string((uintptr_t)kChat) + " 5 -1"));
  // Down from the newest recalled line returns to an empty field, and a further Down leaves the
  // index at -1.
  EXPECT_EQ(handleKeyDown(KEY_DOWN, kChat), 1);
  EXPECT_EQ(uiGetText(kChat, 3999), "");
  EXPECT_EQ(handleKeyDown(KEY_DOWN, kChat), 1);
  EXPECT_EQ(appState.chatRecallIndex, -1);
}

// Recall holds 32 lines, newest first: after @p0..@p32 the front is @p32, and @p0 has been dropped
// from the back.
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

// An empty field returns before touching the recall, so a recall position already in progress
// survives.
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
  // One of kList, kHistory or kChat from the fixture.
  WindowHandle control;
  const char* modifiers;  // letters of "s" Shift, "c" Ctrl, "a" Alt
  int menuFlags;          // -1: no menu
  // What handleKeyDown returns: 1 when the key is consumed, 0 when it is passed on to the control.
  int result;
  const char* line;  // as the server receives it: key codes written out, not named
  int selected;  // of the menu after the key; -1 when it was closed or there is none
  const char* spoken;
};

// A Route::menuFlags value that leaves no menu open; any other value is sent as the menu's flags.
const int kNoMenu = -1;

class KeyRoutingTest : public KeysTest {
 protected:
  // Menu 7: three entries "Un", "Deux", "Trois", values v0..v2, entry 1 current.
  void openMenu(int flags) {
    // The header fields are id 7, 1 column, 3 entries, entry 1 current and the flags. Each entry
    // is text, value, sound and an x field.
    serverLine("menu 7|1|3|1|" + std::to_string(flags) + "|x|Un|v0|snd0|x|Deux|v1|snd1|x|Trois|v2|snd2|x");
  }
  // Runs one Route from a clean slate: menus are closed, menu 7 is opened if asked for, the
  // modifier flags are set from the letters, the history goes back to position 1, and both the
  // recorded calls and the connection's pending data are drained, so only this key's effects are
  // compared.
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
    // A closed or absent menu reads as -1, which is how Route::selected encodes it.
    EXPECT_EQ(appState.currentMenu ? appState.currentMenu->selected : -1, r.selected);
    std::string spoken;
    // Only speech events count. Several are joined with "; ", so an extra utterance fails the
    // match.
    for (const std::string& event : playerEvents())
      if (event.rfind("say ", 0) == 0) spoken += (spoken.empty() ? "" : "; ") + event.substr(4);
    EXPECT_EQ(spoken, r.spoken);
  }
};

TEST_F(KeyRoutingTest, KeyDownTable) {
  // Reported codes add 256 for Shift, 512 for Ctrl and 1024 for Alt to the key code: Shift+Enter
  // is 13 + 256 = 269, Ctrl+A is 65 + 512 = 577, and Ctrl+Shift+Left is 805 = 37 + 768. A "kem"
  // line adds the menu id, its current entry and that entry's value.
  const Route routes[] = {
      // label, key, control, modifiers, menu flags, result, line, selected, spoken
      {"Enter in the list chooses", KEY_RETURN, kList, "", 0, 1, "select 7|1|v1\n", -1, ""},
      {"Shift+Enter in the list reports", KEY_RETURN, kList, "s", 0, 1, "key 269\n", 1, ""},
      {"Alt+Enter in a keyed list reports the context", KEY_RETURN, kList, "a", MENU_KEYED, 1, "kem 1037|7|1|v1\n", 1, ""},
      {"Enter in the list without a menu reports", KEY_RETURN, kList, "", kNoMenu, 1, "key 13\n", -1, ""},
      {"Enter in the history off a link reports", KEY_RETURN, kHistory, "", 0, 1, "key 13\n", 1, ""},
      {"Ctrl+Enter in the history does nothing", KEY_RETURN, kHistory, "c", 0, 1, "", 1, ""},
      {"Escape in the list cancels", KEY_ESCAPE, kList, "", 0, 1, "select 7|-1|-1\n", -1, ""},
      {"Escape in a stay-open list cancels and stays", KEY_ESCAPE, kList, "", MENU_STAY_OPEN, 1, "select 7|-1|-1\n", 1, ""},
      {"Escape in the chat does nothing", KEY_ESCAPE, kChat, "", 0, 1, "", 1, ""},
      {"Escape in the list without a menu", KEY_ESCAPE, kList, "", kNoMenu, 1, "", -1, ""},
      {"Down moves", KEY_DOWN, kList, "", 0, 1, "", 2, ""},
      {"Up moves in a type-ahead menu", KEY_UP, kList, "", MENU_TYPE_AHEAD, 1, "", 0, ""},
      {"Shift+Down in a keyed menu reports", KEY_DOWN, kList, "s", MENU_KEYED, 1, "kem 296|7|1|v1\n", 1, ""},
      {"Shift+Up in a keyed menu reports", KEY_UP, kList, "s", MENU_KEYED, 1, "kem 294|7|1|v1\n", 1, ""},
      {"Shift+Down in a plain menu moves", KEY_DOWN, kList, "s", 0, 1, "", 2, ""},
      {"Ctrl+Up jumps to the first entry", KEY_UP, kList, "c", 0, 1, "", 0, ""},
      {"Ctrl+Shift+Left in a keyed menu reports", KEY_LEFT, kList, "cs", MENU_KEYED, 1, "kem 805|7|1|v1\n", 1, ""},
      {"Alt does not matter for arrows", KEY_RIGHT, kList, "a", MENU_KEYED, 1, "", 2, ""},
      {"Up in the list without a menu is passed on", KEY_UP, kList, "", kNoMenu, 0, "", -1, ""},
      {"Up in the history is passed on", KEY_UP, kHistory, "", 0, 0, "", 1, ""},
      {"Left in the chat is passed on", KEY_LEFT, kChat, "", 0, 0, "", 1, ""},
      {"Home in the list reads the first message", KEY_HOME, kList, "", 0, 1, "", 1, "1 premier"},
      {"End in the list reads the last message", KEY_END, kList, "", 0, 1, "", 1, "1 dernier"},
      {"Ctrl+Home in the list jumps to the first entry", KEY_HOME, kList, "c", 0, 1, "", 0, ""},
      {"Ctrl+End in the list jumps to the last entry", KEY_END, kList, "c", 0, 1, "", 2, ""},
      {"Ctrl+Home without a menu reads the first message", KEY_HOME, kList, "c", kNoMenu, 1, "", -1, "1 premier"},
      {"Home in the chat is passed on", KEY_HOME, kChat, "", 0, 0, "", 1, ""},
      {"Page Up in the chat reads the previous message", KEY_PAGE_UP, kChat, "", 0, 1, "", 1, "1 premier"},
      {"Shift+Page Down in the list reads the last message", KEY_PAGE_DOWN, kList, "s", 0, 1, "", 1, "1 dernier"},
      {"Page Down in the history is passed on", KEY_PAGE_DOWN, kHistory, "", 0, 0, "", 1, ""},
      {"a letter of a type-ahead menu is searched", KEY_A, kList, "", MENU_TYPE_AHEAD, 0, "", 1, ""},
      {"a digit of a type-ahead menu is searched", keyOfDigit(1), kList, "", MENU_TYPE_AHEAD, 0, "", 1, ""},
      {"Shift+letter of a type-ahead menu reports", KEY_A, kList, "s", MENU_TYPE_AHEAD, 0, "key 321\n", 1, ""},
      {"Space in a type-ahead menu reports", KEY_SPACE, kList, "", MENU_TYPE_AHEAD, 0, "key 32\n", 1, ""},
      {"a letter in the list reports", KEY_A, kList, "", 0, 0, "key 65\n", 1, ""},
      {"a letter in a keyed list reports the context", KEY_A, kList, "", MENU_KEYED, 0, "kem 65|7|1|v1\n", 1, ""},
      {"a letter in the history reports", KEY_A, kHistory, "", 0, 0, "key 65\n", 1, ""},
      {"a letter in the chat types", KEY_A, kChat, "", MENU_KEYED, 0, "", 1, ""},
      {"Shift+letter in the chat types", KEY_A, kChat, "s", 0, 0, "", 1, ""},
      {"Ctrl+A in the chat reports and is passed on", KEY_A, kChat, "c", 0, 0, "key 577\n", 1, ""},
      {"F8 is an accelerator and stays local", KEY_F8, kList, "", 0, 0, "", 1, ""},
      {"F12 stays local", KEY_F12, kChat, "c", 0, 0, "", 1, ""},
      {"F1 is reported from the history", KEY_F1, kHistory, "", 0, 0, "key 112\n", 1, ""},
      {"Insert is never reported", KEY_INSERT, kList, "", 0, 0, "", 1, ""},
      {"Tab is consumed", KEY_TAB, kList, "", 0, 1, "", 1, ""},
  };
  for (const Route& r : routes) check(r);
}

TEST_F(KeyRoutingTest, EnterInTheChatSendsTheChatLine) {
  uiSetText(kChat, "salut");
  // Enter in the chat sends the field as an "input" line even with Ctrl held, not as a key report.
  check({"Enter in the chat", KEY_RETURN, kChat, "c", 0, 1, "input 60003|salut\n", 1, ""});
}

TEST_F(KeyRoutingTest, KeyUpOfMovingKeysIsConsumedInTheListOnly) {
  // Every code from KEY_PAGE_UP through KEY_DOWN is tried. Their key-up is consumed in the list
  // only, while letters and Enter are not consumed on key-up even there.
  for (int key = KEY_PAGE_UP; key <= KEY_DOWN; ++key) {
    EXPECT_EQ(handleKeyUp(key, kList), 1) << key;
    EXPECT_EQ(handleKeyUp(key, kChat), 0) << key;
    EXPECT_EQ(handleKeyUp(key, kHistory), 0) << key;
  }
  EXPECT_EQ(handleKeyUp(KEY_A, kList), 0);
  EXPECT_EQ(handleKeyUp(KEY_RETURN, kList), 0);
}

// The routing tables are read top to bottom and the first matching row wins, so a
// row placed below a broader one, or with conditions no key meets, is dead without
// any other test noticing; and a key that no row matches would be dropped silently.
// Every key code, control, modifier set and menu state is routed through each table.
TEST(KeyRouteTableTest, EveryRowDecidesSomeKeyAndEveryKeyFindsARow) {
  struct Table {
    const char* name;
    std::span<const KeyRoute> routes;
  } tables[] = {{"key down", keyDownRoutes()}, {"key up", keyUpRoutes()}};
  const int controls[] = {KEY_IN_LIST, KEY_IN_HISTORY, KEY_IN_CHAT, KEY_IN_OTHER};
  // The union of the four flags bounds the menu loop, and -1 below it stands for no menu.
  const int menuFlagsAll = MENU_STAY_OPEN | MENU_TYPE_AHEAD | MENU_CHOOSE_ON_CHANGE | MENU_KEYED;
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    std::vector<int> decided(table.routes.size(), 0);
    int unrouted = 0;
    std::string firstUnrouted;
    // Codes run from -1 to KEY_CODE_COUNT inclusive, one past each end, so out-of-range codes must
    // find a row too.
    for (int key = -1; key <= KEY_CODE_COUNT; ++key)
      for (int control : controls)
        for (int held = 0; held < 8; ++held)
          for (int menu = -1; menu <= menuFlagsAll; ++menu) {
            // The three bits of `held` give all eight combinations of Shift, Ctrl and Alt.
            const int mods = (held & 1 ? KEY_MOD_SHIFT : 0) | (held & 2 ? KEY_MOD_CTRL : 0) |
                             (held & 4 ? KEY_MOD_ALT : 0);
            // A menu value of -1 builds an event with no menu and flags 0. Any other value is an
            // open menu with those flags.
            const KeyEvent event = {key, control, mods, menu >= 0, menu >= 0 ? menu : 0};
            const KeyRoute* route = keyRouteFind(table.routes, event);
            if (route) {
              // The pointer difference from the table's start is the index of the first matching
              // row, and each row's matches are counted.
              ++decided[(size_t)(route - table.routes.data())];
            } else if (unrouted++ == 0) {
              firstUnrouted = "key " + std::to_string(key) + " control " + std::to_string(control) +
                              " modifiers " + std::to_string(mods) + " menu " + std::to_string(menu);
            }
          }
    for (size_t row = 0; row < decided.size(); ++row) {
      const KeyRoute& route = table.routes[row];
      // A row with a zero count is shadowed by earlier rows or matches nothing.
      EXPECT_GT(decided[row], 0) << "row " << row << " (keys " << route.keys.first << "-" << route.keys.last
                                 << ", action " << (int)route.action << ") is never the first match";
    }
    EXPECT_EQ(unrouted, 0) << "first without a row: " << firstUnrouted;
  }
}
}
