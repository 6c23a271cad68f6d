// The menu model, the menu commands as the dispatcher hands them over, and the list
// box, moves and choices built on them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/key_codes.h"
#include "menu/menu.h"
#include "menu/menu_list.h"
#include "menu_fixture.h"

using namespace menutest;

namespace {

// Expected strings of one entry; null means absent.
struct Entry {
  const char* text;
  const char* value;
  const char* sound;
};

// Both forms print quoted text or "absent", so an empty string and a missing field differ in
// failure messages.
std::string show(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "absent"; }
std::string show(const char* s) { return s ? "'" + std::string(s) + "'" : "absent"; }

// Checks the menu's count field and its item vector against the expected size first. ASSERT stops
// the case before either is indexed past its end.
void expectEntries(const Menu& menu, const std::vector<Entry>& entries) {
  ASSERT_EQ(menu.count, (int)entries.size());
  ASSERT_EQ(menu.items.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(show(menu.items[i].text), show(entries[i].text)) << "text of entry " << i;
    EXPECT_EQ(show(menu.items[i].value), show(entries[i].value)) << "value of entry " << i;
    EXPECT_EQ(show(menu.items[i].sound), show(entries[i].sound)) << "sound of entry " << i;
  }
}

// parseMenu takes the bare wire form, without the "menu " word, in a writable NUL-terminated
// buffer.
Menu parsed(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  Menu menu;
  parseMenu(menu, buffer.data());
  return menu;
}

// Each test starts from resetMenuWorld and closes every menu afterwards; `current` receives what
// the client sends.
class MenuTest : public ::testing::Test {
 protected:
  PairedConnection current;
  void SetUp() override { resetMenuWorld(current); }
  void TearDown() override {
    menuClose(1000000);
    setCurrentConnection(nullptr);
  }
  // A plain list of `count` entries "E0".. with values "v0".. and sounds "snd0"..
  static std::string plainMenu(int id, int count, int selected, int flags = 0, int columns = 1) {
    // The argument order differs from the wire order, where columns come second: plainMenu(1, 2,
    // 0) gives "menu 1|1|2|0|0|x|E0|v0|snd0|x|E1|v1|snd1|x".
    std::string text = "menu " + std::to_string(id) + "|" + std::to_string(columns) + "|" + std::to_string(count) +
                       "|" + std::to_string(selected) + "|" + std::to_string(flags) + "|x";
    for (int i = 0; i < count; ++i) {
      std::string n = std::to_string(i);
      text += "|E" + n + "|v" + n + "|snd" + n + "|x";
    }
    return text;
  }
  Menu& current_menu() { return *appState.currentMenu; }
  // Ids come bottom first: menuStack[0] is the oldest menu and the last one is the current menu.
  std::vector<int> stackIds() {
    std::vector<int> ids;
    for (const auto& menu : appState.menuStack) ids.push_back(menu->id);
    return ids;
  }
  // Drops the recorded calls and whatever the connection already received, so checks see only what
  // follows.
  void clear() {
    clearRecordedCalls();
    current.received();
  }
};

}  // namespace

// The header is id, columns, count, selected and flags, ended by an x field. Entries follow as
// text, value, sound and x.
TEST(MenuModelTest, WireForm) {
  struct Case {
    const char* label;
    const char* text;
    int id, columns, count, selected;
    uint32_t flags;
    std::vector<Entry> entries;
  };
  // Runs of | count as one separator, and "null" in any case means absent. Numbers parse like
  // atoi, and the count is cut to the entries actually sent. A negative count gives no entries,
  // and flags keep all 32 bits, so -1 reads as 0xFFFFFFFF.
  const Case cases[] = {
      {"two plain entries", "4|1|2|0|9|x|Un|u|snd1|x|Deux|d|snd2|x", 4, 1, 2, 0, 9,
       {{"Un", "u", "snd1"}, {"Deux", "d", "snd2"}}},
      {"runs of | and a leading |", "||4||1|||2|0|0|x|Un||u|s|x|||Deux|d|s2|x", 4, 1, 2, 0, 0,
       {{"Un", "u", "s"}, {"Deux", "d", "s2"}}},
      {"null in any case is absent", "1|1|2|0|0|x|NULL|Null|nUlL|x|null|nullx|Nul|x", 1, 1, 2, 0, 0,
       {{nullptr, nullptr, nullptr}, {nullptr, "nullx", "Nul"}}},
      {"numbers read like atoi", " 12abc|+3|1|-7x|  8|x|A|a|s|x", 12, 3, 1, -7, 8, {{"A", "a", "s"}}},
      {"a number without digits is 0", "id|cols|1|sel|fl|x|A|a|s|x", 0, 0, 1, 0, 0, {{"A", "a", "s"}}},
      {"fields missing at the end are absent", "2|1|2|1|0|x|Un|u|s|x|Deux", 2, 1, 2, 1, 0,
       {{"Un", "u", "s"}, {"Deux", nullptr, nullptr}}},
      {"more entries announced than sent", "2|1|5|0|0|x|Un|u|s|x", 2, 1, 1, 0, 0, {{"Un", "u", "s"}}},
      {"a huge count allocates nothing more", "2|1|2000000000|0|0|x|Un|u|s|x", 2, 1, 1, 0, 0, {{"Un", "u", "s"}}},
      {"negative count", "2|1|-4|0|0|x|Un|u|s|x", 2, 1, 0, 0, 0, {}},
      {"fewer entries announced than sent", "2|1|1|0|0|x|Un|u|s|x|Deux|d|s|x", 2, 1, 1, 0, 0, {{"Un", "u", "s"}}},
      {"no entries", "3|1|0|-1|0|x", 3, 1, 0, -1, 0, {}},
      {"header only in part", "3|2", 3, 2, 0, 0, 0, {}},
      {"high flag bits kept", "3|1|0|0|-1|x", 3, 1, 0, 0, 0xFFFFFFFFu, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Menu menu = parsed(c.text);
    EXPECT_EQ(menu.id, c.id);
    EXPECT_EQ(menu.columns, c.columns);
    EXPECT_EQ(menu.selected, c.selected);
    EXPECT_EQ(menu.flags, c.flags);
    expectEntries(menu, c.entries);
  }
}

// Parsing into a used Menu drops its old entries instead of adding to them.
TEST(MenuModelTest, ParseMenuReplacesPreviousEntries) {
  Menu menu = parsed("1|1|3|0|0|x|A|a|s|x|B|b|s|x|C|c|s|x");
  std::string text = "5|1|1|0|0|x|Z|z|s|x";
  parseMenu(menu, text.data());
  EXPECT_EQ(menu.id, 5);
  expectEntries(menu, {{"Z", "z", "s"}});
}

// The first field of an item line picks the change. An n of 0 or more replaces entry n, or appends
// when n is at least count. A negative n names entry -n - 1, which is removed if it exists and
// otherwise appended. The returned code is 0 for a replace, the written n for a removal, and a
// positive number for an append.
TEST(MenuModelTest, ChangeCodesOfApplyMenuItem) {
  struct Case {
    const char* label;
    int selectedBefore;
    const char* text;
    int code;
    int selectedAfter;
    std::vector<const char*> texts;
  };
  // With 3 entries, "3|X" appends and returns 4, "10|X" returns 11, and "-9|X" appends and returns
  // 9. INT_MIN returns INT_MAX because its negation does not fit.
  const Case cases[] = {
      {"replace keeps the count and makes the entry current", 0, "1|X|x|s|x", 0, 1, {"A", "X", "C"}},
      {"position equal to count appends", 0, "3|X|x|s|x", 4, 3, {"A", "B", "C", "X"}},
      {"position past count appends", 1, "10|X|x|s|x", 11, 3, {"A", "B", "C", "X"}},
      {"-1 removes entry 0", 0, "-1", -1, 0, {"B", "C"}},
      {"removing the current entry selects the previous one", 2, "-3", -3, 1, {"A", "B"}},
      {"removing an entry before the current keeps its number", 1, "-1", -1, 1, {"B", "C"}},
      {"removing before a current last entry stays inside", 2, "-1", -1, 1, {"B", "C"}},
      {"complement at count appends", 0, "-4|X|x|s|x", 4, 3, {"A", "B", "C", "X"}},
      {"complement past count appends", 0, "-9|X|x|s|x", 9, 3, {"A", "B", "C", "X"}},
      {"lowest position appends without overflow", 0, "-2147483648|X|x|s|x", INT_MAX, 3, {"A", "B", "C", "X"}},
      {"replacement with missing fields leaves them absent", 0, "0|X", 0, 0, {"X", "B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Menu menu = parsed("1|1|3|0|0|x|A|a|s|x|B|b|s|x|C|c|s|x");
    // selected is set directly, so each case can start from a different current entry.
    menu.selected = c.selectedBefore;
    std::string text = c.text;
    EXPECT_EQ(applyMenuItem(menu, text.data()), c.code);
    EXPECT_EQ(menu.selected, c.selectedAfter);
    ASSERT_EQ(menu.count, (int)c.texts.size());
    ASSERT_EQ(menu.items.size(), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(show(menu.items[i].text), show(c.texts[i])) << i;
  }
}

// With nothing left, the current entry is 0, not -1.
TEST(MenuModelTest, RemovingTheOnlyEntryEmptiesTheMenu) {
  Menu menu = parsed("1|1|1|0|0|x|A|a|s|x");
  std::string text = "-1";
  EXPECT_EQ(applyMenuItem(menu, text.data()), -1);
  EXPECT_EQ(menu.count, 0);
  EXPECT_TRUE(menu.items.empty());
  EXPECT_EQ(menu.selected, 0);
}

TEST_F(MenuTest, OpenShowsEntriesPlaysTheSoundAndSaysNothing) {
  serverLine("menu 7|1|3|1|0|x|Un|u|snd1|x|null|d|null|x|Trois|t|snd3|x");
  ASSERT_NE(appState.currentMenu, nullptr);
  EXPECT_EQ(current_menu().id, 7);
  // The entry without a text keeps its line, so lines and entries share numbers.
  EXPECT_EQ(fakeMenuListLines(), (std::vector<std::string>{"Un", "", "Trois"}));
  // Entry 1 has no sound: only its line is selected.
  EXPECT_EQ(playerEvents(), events({"select 1"}));
  EXPECT_EQ(current.received(), "");
}

// A starting entry outside 0..count-1 is clamped: -1 becomes 0, and 5 becomes the last entry, 2.
TEST_F(MenuTest, InitialEntryOutsideTheEntriesIsBroughtInside) {
  struct Case {
    const char* label;
    int initial;
    int selected;
  } cases[] = {{"negative", -1, 0}, {"past the end", 5, 2}, {"last", 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    serverLine(plainMenu(1, 3, c.initial));
    EXPECT_EQ(current_menu().selected, c.selected);
    EXPECT_EQ(fakeMenuListSelection(), c.selected);
    // Closing this menu leaves no menu, so the next case starts clean.
    menuClose(1);
  }
}

TEST_F(MenuTest, EmptyMenuPlaysOnlyTheBoundsSound) {
  serverLine("menu 3|1|0|-1|0|x");
  ASSERT_NE(appState.currentMenu, nullptr);
  EXPECT_TRUE(fakeMenuListLines().empty());
  EXPECT_EQ(playerEvents(), events({"sound menubounds"}));
  // After clearing, every move key and a choice of entry 0 are tried. None may send a line or play
  // anything but the bounds sound.
  clear();
  // Neither moves nor choices reach past the entries of an empty menu.
  for (int key : {KEY_HOME, KEY_END, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}) moveMenuByKey(key, true);
  chooseMenuItem(0);
  EXPECT_EQ(current.received(), "");
  for (const std::string& event : playerEvents()) EXPECT_EQ(event, "sound menubounds");
}

// Flags 8 are enough for currentMenuKeyed to answer. With no entries the value written is "(null)"
// and the entry stays 0.
TEST_F(MenuTest, EmptyKeyedMenuReportsNoValue) {
  serverLine("menu 3|1|0|0|8|x");
  int id = 0, selected = -5;
  std::string value;
  ASSERT_TRUE(currentMenuKeyed(&id, &selected, &value));
  EXPECT_EQ(id, 3);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(value, "(null)");
}

// In a grid of 3 columns and 7 entries the rows are 0-2, 3-5 and 6. Left and Right never leave a
// row, and Down from 5 is refused because 8 is past the end. Down from 3 reaches 6, and Ctrl+Down
// from 2 stops at 5. With 0 columns, Up moves by one, as in a list.
TEST_F(MenuTest, MovesInAPlainListAndAGrid) {
  struct Case {
    const char* label;
    int columns, count, from;
    int key;
    bool ctrl;
    int to;
    bool refused;
  };
  const Case cases[] = {
      {"Up at the top", 1, 5, 0, KEY_UP, false, 0, true},
      {"Down", 1, 5, 0, KEY_DOWN, false, 1, false},
      {"Down at the bottom", 1, 5, 4, KEY_DOWN, false, 4, true},
      {"Left in a list", 1, 5, 3, KEY_LEFT, false, 2, false},
      {"Ctrl+Up in a list", 1, 5, 3, KEY_UP, true, 0, false},
      {"Ctrl+Down in a list", 1, 5, 1, KEY_DOWN, true, 4, false},
      {"Ctrl+Right in a list", 1, 5, 1, KEY_RIGHT, true, 4, false},
      {"Ctrl+Home", 1, 5, 3, KEY_HOME, true, 0, false},
      {"Ctrl+End", 1, 5, 1, KEY_END, true, 4, false},
      {"Up with columns 0 moves by one", 0, 5, 2, KEY_UP, false, 1, false},
      {"Right leaving row 0", 3, 7, 2, KEY_RIGHT, false, 2, true},
      {"Left leaving row 1", 3, 7, 3, KEY_LEFT, false, 3, true},
      {"Right inside a row", 3, 7, 3, KEY_RIGHT, false, 4, false},
      {"Down past the end", 3, 7, 5, KEY_DOWN, false, 5, true},
      {"Down to the short row", 3, 7, 3, KEY_DOWN, false, 6, false},
      {"Up by a row", 3, 7, 4, KEY_UP, false, 1, false},
      {"Right at the last entry", 3, 7, 6, KEY_RIGHT, false, 6, true},
      {"Ctrl+Up to the column top", 3, 7, 5, KEY_UP, true, 2, false},
      {"Ctrl+Left to the row start", 3, 7, 5, KEY_LEFT, true, 3, false},
      {"Ctrl+Right to the row end", 3, 7, 3, KEY_RIGHT, true, 5, false},
      {"Ctrl+Right in the short row", 3, 7, 6, KEY_RIGHT, true, 6, false},
      {"Ctrl+Down in a full column", 3, 7, 0, KEY_DOWN, true, 6, false},
      {"Ctrl+Down in a column the short row lacks", 3, 7, 2, KEY_DOWN, true, 5, false},
      {"Ctrl+Down with fewer entries than columns", 4, 3, 1, KEY_DOWN, true, 1, false},
      {"Ctrl+Down in a full grid", 3, 9, 1, KEY_DOWN, true, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    menuClose(1000000);
    serverLine(plainMenu(2, c.count, c.from, 0, c.columns));
    clear();
    moveMenuByKey(c.key, c.ctrl);
    EXPECT_EQ(current_menu().selected, c.to);
    const std::string entry = std::to_string(c.to);
    // A refused move plays the bounds sound, then announces the unchanged entry with its sound,
    // its selection and its spoken text. An accepted move gives only the sound and the selection.
    if (c.refused)
      EXPECT_EQ(playerEvents(), events({"sound menubounds", ("sound snd" + entry).c_str(),
                                        ("select " + entry).c_str(), ("say 1 E" + entry).c_str()}));
    else
      EXPECT_EQ(playerEvents(), events({("sound snd" + entry).c_str(), ("select " + entry).c_str()}));
  }
}

// The cases run on one menu in order, each starting from the state the previous case left. "uitem
// ||" has no position and changes nothing.
TEST_F(MenuTest, UpdateItemKeepsTheListInStep) {
  serverLine(plainMenu(1, 3, 0));
  struct Case {
    const char* label;
    const char* line;
    std::vector<std::string> lines;
    int selected;
  } cases[] = {
      {"append", "uitem 3|E3|v3|snd3|x", {"E0", "E1", "E2", "E3"}, 3},
      {"replace", "uitem 1|Autre|v|snd1|x", {"E0", "Autre", "E2", "E3"}, 1},
      {"remove", "uitem -2", {"E0", "E2", "E3"}, 0},
      {"no position", "uitem ||", {"E0", "E2", "E3"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clear();
    serverLine(c.line);
    EXPECT_EQ(fakeMenuListLines(), c.lines);
    EXPECT_EQ(current_menu().selected, c.selected);
    EXPECT_EQ(fakeMenuListSelection(), c.selected);
  }
}

// Appending makes the new entry current, so its own sound plays and its line is selected.
TEST_F(MenuTest, UpdateItemAnnouncesTheNewCurrentEntry) {
  serverLine(plainMenu(1, 2, 0));
  clear();
  serverLine("uitem 2|Nouveau|v|sndNew|x");
  EXPECT_EQ(playerEvents(), events({"sound sndNew", "select 2"}));
}

// The fake fails the next list change. The list's line count then differs from the menu's, and the
// list is rebuilt from the menu's entries without a beep.
TEST_F(MenuTest, FailedListChangeShownByTheCountIsRebuiltQuietly) {
  serverLine(plainMenu(1, 3, 0));
  for (const char* line : {"uitem 3|E3|v|snd3|x", "uitem -1"}) {
    SCOPED_TRACE(line);
    fakeMenuListFailNextChange();
    clear();
    serverLine(line);
    std::vector<std::string> expected;
    for (const MenuItem& item : current_menu().items) expected.push_back(*item.text);
    EXPECT_EQ(fakeMenuListLines(), expected);
    for (const std::string& event : playerEvents()) EXPECT_NE(event.rfind("beep", 0), 0u) << event;
  }
}

TEST_F(MenuTest, FailureHiddenByTheCountBeepsAndRebuilds) {
  // One line too many before the append: after the failed append the count
  // matches, and only the failed answer shows that the new line is missing.
  serverLine(plainMenu(1, 2, 0));
  // The extra line makes the list one longer than the menu before the append.
  menuListAppend("fantôme");
  fakeMenuListFailNextChange();
  clear();
  testing::internal::CaptureStdout();
  serverLine("uitem 2|E2|v|snd2|x");
  // The failure is reported on standard output as well as by the beep.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ListError2=3,-1,1400\r\n");
  EXPECT_EQ(fakeMenuListLines(), (std::vector<std::string>{"E0", "E1", "E2"}));
  EXPECT_EQ(playerEvents(), events({"beep 1047", "sound snd2", "select 2"}));
}

TEST_F(MenuTest, FailedInsertStopsTheRebuildWithBeep) {
  fakeMenuListFailInsert(1, -1);
  testing::internal::CaptureStdout();
  serverLine(plainMenu(1, 3, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ListError1=-1,1,1400,'E1'\r\n");
  EXPECT_EQ(fakeMenuListLines(), (std::vector<std::string>{"E0"}));
  EXPECT_EQ(playerEvents(), events({"beep 2094", "sound snd0", "select 0"}));
  // The next rebuild shows everything again.
  serverLine("umenu 1|1|3|0|0|x|E0|v|s|x|E1|v|s|x|E2|v|s|x");
  EXPECT_EQ(fakeMenuListLines(), (std::vector<std::string>{"E0", "E1", "E2"}));
}

// Item and move lines with no current menu change nothing and make no sound.
TEST_F(MenuTest, UpdateItemWithoutMenuIsIgnored) {
  serverLine("uitem 0|A|a|s|x");
  serverLine("movem 1|0");
  EXPECT_EQ(appState.currentMenu, nullptr);
  EXPECT_TRUE(fakeMenuListLines().empty());
  EXPECT_TRUE(playerEvents().empty());
}

// umenu of the shown id refills that menu in place without stacking. Index -1 keeps the old
// current entry while it still exists and takes the last entry otherwise, and a sent index past
// the end also takes the last.
TEST_F(MenuTest, UpdateMenuRefillsInPlaceOrOpens) {
  struct Case {
    const char* label;
    int selectedBefore;
    const char* line;
    int selectedAfter;
    int count;
  } cases[] = {
      {"-1 keeps an index still inside", 2, "umenu 5|1|4|-1|0|x|A|a|s|x|B|b|s|x|C|c|s|x|D|d|s|x", 2, 4},
      {"-1 takes the last entry otherwise", 3, "umenu 5|1|2|-1|0|x|A|a|s|x|B|b|s|x", 1, 2},
      {"a sent index is taken", 3, "umenu 5|1|4|1|0|x|A|a|s|x|B|b|s|x|C|c|s|x|D|d|s|x", 1, 4},
      {"a sent index past the end takes the last", 0, "umenu 5|1|2|7|0|x|A|a|s|x|B|b|s|x", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    menuClose(1000000);
    serverLine(plainMenu(5, 4, c.selectedBefore));
    serverLine(c.line);
    EXPECT_EQ(stackIds(), std::vector<int>{5});
    EXPECT_EQ(current_menu().selected, c.selectedAfter);
    EXPECT_EQ(current_menu().count, c.count);
    EXPECT_EQ((int)fakeMenuListLines().size(), c.count);
  }
}

// umenu of an id not on the stack opens it on top. For a lower menu it replaces the entries where
// that menu stands and leaves the shown list alone, and the shown menu is announced again.
TEST_F(MenuTest, UpdateMenuOfUnknownIdOpensItAndLowerMenusStayInPlace) {
  serverLine(plainMenu(1, 2, 0));
  serverLine("umenu 2|1|1|0|0|x|Haut|h|sndHaut|x");
  EXPECT_EQ(stackIds(), (std::vector<int>{1, 2}));
  clear();
  serverLine("umenu 1|1|3|0|0|x|X|x|s|x|Y|y|s|x|Z|z|s|x");
  EXPECT_EQ(stackIds(), (std::vector<int>{1, 2}));
  EXPECT_EQ(current_menu().id, 2);
  EXPECT_EQ(fakeMenuListLines(), std::vector<std::string>{"Haut"});
  EXPECT_EQ(appState.menuStack[0]->count, 3);
  // The shown menu is announced again.
  EXPECT_EQ(playerEvents(), events({"sound sndHaut", "select 0"}));
}

// Closing one menu shows and announces the menu below. "close all menus" empties both the stack
// and the list, and closing with no menu is silent.
TEST_F(MenuTest, CloseReannouncesTheMenuBelow) {
  serverLine(plainMenu(1, 3, 2));
  serverLine(plainMenu(2, 2, 0));
  serverLine(plainMenu(3, 2, 0));
  clear();
  serverLine("close menu");
  EXPECT_EQ(stackIds(), (std::vector<int>{1, 2}));
  EXPECT_EQ(fakeMenuListLines(), (std::vector<std::string>{"E0", "E1"}));
  EXPECT_EQ(playerEvents(), events({"sound snd0", "select 0"}));
  clear();
  serverLine(plainMenu(3, 2, 0));
  serverLine("close all menus");
  EXPECT_TRUE(stackIds().empty());
  EXPECT_EQ(appState.currentMenu, nullptr);
  EXPECT_TRUE(fakeMenuListLines().empty());
  clear();
  serverLine("close menu");
  EXPECT_TRUE(fakeMenuListLines().empty());
  EXPECT_TRUE(playerEvents().empty());
}

// The stack keeps 16 menus, so opening a seventeenth drops the bottom one.
TEST_F(MenuTest, SeventeenthMenuDropsTheOldest) {
  for (int id = 1; id <= 17; ++id) serverLine(plainMenu(id, 1, 0));
  std::vector<int> expected;
  for (int id = 2; id <= 17; ++id) expected.push_back(id);
  EXPECT_EQ(stackIds(), expected);
  EXPECT_EQ(current_menu().id, 17);
}

// movem takes id|index and moves only when the id is the current menu. A missing index does
// nothing. An index outside the entries, -1 included, is refused like a move past the bounds.
TEST_F(MenuTest, MoveToOnlyTheCurrentMenu) {
  serverLine(plainMenu(1, 4, 0));
  serverLine(plainMenu(2, 4, 0));
  struct Case {
    const char* label;
    const char* line;
    int selected;
    std::vector<std::string> events;
  } cases[] = {
      {"a lower menu is never moved", "movem 1|3", 0, {}},
      {"the current menu", "movem 2|3", 3, {"sound snd3", "select 3"}},
      {"runs of |", "movem ||2||1", 1, {"sound snd1", "select 1"}},
      {"a missing index", "movem 2", 1, {}},
      {"an index outside the entries is refused", "movem 2|9", 1,
       {"sound menubounds", "sound snd1", "select 1", "say 1 E1"}},
      {"-1 is outside too", "movem 2|-1", 1, {"sound menubounds", "sound snd1", "select 1", "say 1 E1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clear();
    serverLine(c.line);
    EXPECT_EQ(current_menu().selected, c.selected);
    EXPECT_EQ(playerEvents(), c.events);
  }
  // No case touched the lower menu.
  EXPECT_EQ(appState.menuStack[0]->selected, 0);
}

// A choice sends "select id|index|value", and a negative index sends id|-1|-1. Without
// MENU_STAY_OPEN the menu closes, and menu 4 below is announced with its entry 1.
TEST_F(MenuTest, ChoiceAndCancelLines) {
  struct Case {
    const char* label;
    int flags;
    int index;
    const char* line;
    bool stays;
  } cases[] = {
      {"choice closes first", 0, 2, "select 9|2|v2\n", false},
      {"cancel", 0, -1, "select 9|-1|-1\n", false},
      {"any negative index cancels", 0, -7, "select 9|-1|-1\n", false},
      {"stay open", MENU_STAY_OPEN, 1, "select 9|1|v1\n", true},
      {"stay open cancel", MENU_STAY_OPEN, -1, "select 9|-1|-1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    menuClose(1000000);
    serverLine(plainMenu(4, 2, 1));
    serverLine(plainMenu(9, 3, 0, c.flags));
    clear();
    chooseMenuItem(c.index);
    EXPECT_EQ(current.received(), c.line);
    EXPECT_EQ(current_menu().id, c.stays ? 9 : 4);
    // Closing announces the menu below: its current entry's sound and line.
    if (!c.stays) {
      EXPECT_EQ(playerEvents(), events({"sound snd1", "select 1"}));
    }
  }
}

// An absent value is written "(null)", and a 2000-character value arrives whole. The first choice
// closes menu 3, so it is opened again.
TEST_F(MenuTest, AbsentValueIsWrittenNullAndLongValuesAreWhole) {
  const std::string longValue(2000, 'w');
  serverLine("menu 3|1|2|0|0|x|Un|null|s|x|Deux|" + longValue + "|s|x");
  chooseMenuItem(0);
  EXPECT_EQ(current.received(), "select 3|0|(null)\n");
  serverLine("menu 3|1|2|0|0|x|Un|null|s|x|Deux|" + longValue + "|s|x");
  chooseMenuItem(1);
  EXPECT_EQ(current.received(), "select 3|1|" + longValue + "\n");
}

// Without a connection nothing is sent, but the choice still closes the menu.
TEST_F(MenuTest, ChoiceWithoutConnectionStillCloses) {
  serverLine(plainMenu(3, 2, 0));
  setCurrentConnection(nullptr);
  chooseMenuItem(1);
  EXPECT_EQ(appState.currentMenu, nullptr);
  EXPECT_EQ(current.received(), "");
}

// listClickButton tells how the selection changed: 1 and 2 are the left and right mouse buttons,
// and 0 is a type-ahead search. A right click on a keyed menu is reported as key 93 with the
// menu's context. A search chooses only with MENU_CHOOSE_ON_CHANGE. The button is reset to 0
// afterwards.
TEST_F(MenuTest, ListSelectionChangeByButton) {
  struct Case {
    const char* label;
    int flags;
    int button;
    const char* line;
  } cases[] = {
      {"left click chooses", 0, 1, "select 6|2|v2\n"},
      {"right click chooses without MENU_KEYED", 0, 2, "select 6|2|v2\n"},
      {"right click on a keyed menu is the Applications key", MENU_KEYED, 2, "kem 93|6|2|v2\n"},
      {"search without MENU_CHOOSE_ON_CHANGE only moves", 0, 0, ""},
      {"search with MENU_CHOOSE_ON_CHANGE chooses", MENU_CHOOSE_ON_CHANGE, 0, "select 6|2|v2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    menuClose(1000000);
    serverLine(plainMenu(6, 4, 0, c.flags));
    clear();
    appState.listClickButton = c.button;
    fakeMenuListClick(2);
    menuListSelectionChanged();
    EXPECT_EQ(current.received(), c.line);
    EXPECT_EQ(appState.listClickButton, 0);
    std::vector<std::string> seen = playerEvents();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen.front(), "sound snd2");
    // The menu's entry is compared only when nothing was sent, and even then the search must have
    // moved it to 2.
    EXPECT_EQ(std::string(c.line).empty() ? current_menu().selected : 2, 2);
  }
}

// sendKey's second and third arguments add Shift (Up gives 294) and Ctrl (A gives 577). Each
// report carries the menu's id, entry and value at that moment, so the uitem changes in between
// show up, with an absent value written as "(null)". A menu without flag 8 gets a plain key line.
TEST_F(MenuTest, KeyedMenuGivesTheKeyReportItsContext) {
  serverLine("menu 12|1|2|1|8|x|Un|null|s|x|Deux|deux|s|x");
  sendKey(KEY_UP, true, false, false);
  serverLine("uitem 0|Un|un|s|x");
  sendKey(KEY_A, false, true, false);
  serverLine("uitem 1|Deux|null|s|x");
  sendKey(KEY_RETURN, false, false, false);
  EXPECT_EQ(current.received(), "kem 294|12|1|deux\nkem 577|12|0|un\nkem 13|12|1|(null)\n");
  serverLine(plainMenu(13, 1, 0));
  sendKey(KEY_A, false, false, false);
  EXPECT_EQ(current.received(), "key 65\n");
}
