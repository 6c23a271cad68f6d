/*
 * Parses the server's "|"-separated menu texts in place into Menu records and keeps them on
 * appState.menuStack, with appState.currentMenu pointing at the top one. The current menu is
 * mirrored into the list box, and keys, clicks and choices become sounds, speech and lines sent to
 * the server. Each server command changes the model first, then rebuilds or patches the list, and
 * finally calls moveMenuSelection so that the list selection and the entry sound follow
 * `selected`. After every change, Menu::count equals items.size(), and each index check is made
 * against it.
 */
#include "menu/menu.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/key_codes.h"
#include "base/text.h"
#include "base/ui.h"
#include "menu/menu_list.h"
#include "net/client_lines.h"
#include "net/connection.h"
#include "sound/sound.h"
#include "speech/screenreader.h"

namespace {

// Compares the first four characters to "null" without regard to case, stopping at the first
// mismatch, so a shorter field stops at its terminator. For example "NuLL" matches, while "nulls"
// fails on field[4].
bool isNullWord(const char* field) {
  static const char word[] = "null";
  for (int i = 0; i < 4; ++i) {
    char c = field[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return field[4] == '\0';
}

// A missing field and a "null" field both give nullopt, so later code cannot tell them apart.
std::optional<std::string> stringField(MenuFields& fields) {
  const char* field = nextMenuField(fields);
  if (!field || isNullWord(field)) return std::nullopt;
  return std::string(field);
}

int numberField(MenuFields& fields) {
  const char* field = nextMenuField(fields);
  return field ? parseInt(field) : 0;
}

// Looks ahead on a copy of the cursor: nothing is terminated and the real cursor does not move.
bool hasMoreFields(const MenuFields& fields) {
  const char* p = fields.cursor;
  while (p && *p == '|') ++p;
  return p && *p;
}

// Never lets `selected` point outside the entries, whatever the server sent, so
// that no announcement, choice or key report reads past them.
void keepSelectionInside(Menu& menu) {
  // With count 0 the first line sets -1 and the second raises it to 0, so an empty menu keeps
  // selected 0, which hasEntry still rejects.
  if (menu.selected >= menu.count) menu.selected = menu.count - 1;
  if (menu.selected < 0) menu.selected = 0;
}

// Takes long long so that sums such as selected + delta are checked without int overflow.
bool hasEntry(const Menu& menu, long long index) { return index >= 0 && index < menu.count; }

// The sound player may modify the text it is given, so it always gets a copy.
void playMenuSound(const std::string& spec) {
  std::vector<char> copy(spec.begin(), spec.end());
  copy.push_back('\0');
  playSound(copy.data(), 0);
}

// The pointer to the newly pushed menu becomes currentMenu, replacing whatever the erase or the
// push may have invalidated.
void pushMenu(std::unique_ptr<Menu> menu) {
  // The oldest menu makes room: the server's newest menus, which it goes on
  // changing and closing, stay as it expects them.
  if (appState.menuStack.size() >= MENU_STACK_LIMIT) appState.menuStack.erase(appState.menuStack.begin());
  appState.menuStack.push_back(std::move(menu));
  appState.currentMenu = appState.menuStack.back().get();
}

std::unique_ptr<Menu> createMenu(char* text) {
  auto menu = std::make_unique<Menu>();
  parseMenu(*menu, text);
  return menu;
}

// The selection is clamped before the list is built, and the final move syncs the list selection
// and plays the entry's sound.
void openMenu(char* text) {
  std::unique_ptr<Menu> menu = createMenu(text);
  keepSelectionInside(*menu);
  pushMenu(std::move(menu));
  refreshMenuList();
  moveMenuSelection(0, 0, 0);
}

}  // namespace

// Terminates fields in place, so the text is changed. At the end the cursor stays on the
// terminator, so later calls keep returning null. For example "|a||b" gives "a", then "b", then
// null.
char* nextMenuField(MenuFields& fields) {
  char* p = fields.cursor;
  if (!p) return nullptr;
  while (*p == '|') ++p;
  if (!*p) {
    fields.cursor = p;
    return nullptr;
  }
  char* start = p;
  while (*p && *p != '|') ++p;
  if (*p) *p++ = '\0';
  fields.cursor = p;
  return start;
}

void clearMenuItem(MenuItem& item) {
  item.text.reset();
  item.value.reset();
  item.sound.reset();
}

// The fourth field is consumed and dropped so that the next entry starts at its text.
void parseMenuItem(MenuFields& fields, MenuItem& item) {
  item.text = stringField(fields);
  item.value = stringField(fields);
  item.sound = stringField(fields);
  nextMenuField(fields);
}

// The header fields are read in this order: id, columns, announced entry count, selected, flags,
// then one skipped field. Old entries are cleared first, and `selected` is not clamped here.
Menu& parseMenu(Menu& menu, char* text) {
  MenuFields fields{text};
  menu.items.clear();
  menu.id = numberField(fields);
  menu.columns = numberField(fields);
  const int announced = numberField(fields);
  menu.selected = numberField(fields);
  menu.flags = (uint32_t)numberField(fields);
  nextMenuField(fields);
  // Entries are read while the text has any: a count the text does not back
  // (a broken or hostile line) never allocates entries out of nothing.
  for (int i = 0; i < announced && hasMoreFields(fields); ++i) {
    menu.items.emplace_back();
    parseMenuItem(fields, menu.items.back());
  }
  menu.count = (int)menu.items.size();
  return menu;
}

// A position p of 0 or more replaces entry p. A negative p removes entry ~p, so -1 removes 0 and
// -3 removes 2. Any position at or past count appends instead.
int applyMenuItem(Menu& menu, char* text) {
  MenuFields fields{text};
  const char* position = nextMenuField(fields);
  const int p = position ? parseInt(position) : 0;
  const bool removal = p < 0;
  const int q = removal ? ~p : p;
  if (!removal && q < menu.count) {
    clearMenuItem(menu.items[(size_t)q]);
    parseMenuItem(fields, menu.items[(size_t)q]);
    menu.selected = q;
    return 0;
  }
  // The new entry always goes at the end, not at q. The return is q + 1, so it is positive even
  // for q = 0. It is held at INT_MAX so the addition cannot overflow.
  if (q >= menu.count) {
    menu.items.emplace_back();
    parseMenuItem(fields, menu.items.back());
    menu.count = (int)menu.items.size();
    menu.selected = menu.count - 1;
    return q == INT_MAX ? INT_MAX : q + 1;
  }
  // If the removed entry was selected, the selection steps back one, so removing entry 2 while on
  // 2 selects 1. Returning ~q (always negative) lets the caller recover q with ~code.
  menu.items.erase(menu.items.begin() + q);
  menu.count = (int)menu.items.size();
  if (menu.selected == q && q > 0) menu.selected = q - 1;
  keepSelectionInside(menu);
  return ~q;
}

void menuOpen(char* text) {
  assertOnUiThread();
  openMenu(text);
}

void menuUpdateItem(char* text) {
  assertOnUiThread();
  Menu* menu = appState.currentMenu;
  // Without even a position there is nothing to apply.
  if (!menu || !hasMoreFields(MenuFields{text})) return;
  // The list is patched to match the code: a replacement rebuilds it, an append adds a line and a
  // removal deletes line ~code.
  const int code = applyMenuItem(*menu, text);
  int listResult = 0;
  if (code > 0) {
    const MenuItem& added = menu->items.back();
    // An entry without text still gets a line, so line numbers keep matching entry numbers.
    listResult = menuListAppend(added.text ? added.text->c_str() : "");
  } else if (code < 0) {
    listResult = menuListDelete(~code);
  } else {
    refreshMenuList();
  }
  // The error is read before menuListCount, which on Windows sends another message and would
  // replace it.
  const unsigned listError = menuListLastError();
  // A count mismatch rebuilds quietly. A failed call with matching counts also beeps and prints
  // ListError2 before rebuilding.
  if (menuListCount() != menu->count) {
    refreshMenuList();
  } else if (listResult < 0) {
    uiBeep(1047, 60);
    std::printf("ListError2=%d,%d,%u\r\n", code, listResult, listError);
    std::fflush(stdout);
    refreshMenuList();
  }
  moveMenuSelection(0, 0, 0);
}

void menuUpdate(char* text) {
  assertOnUiThread();
  // The id is read without terminating anything, so parseMenu or openMenu can still parse the
  // whole text.
  const char* start = text;
  while (*start == '|') ++start;
  const int id = parseInt(start);
  Menu* menu = nullptr;
  // The menu is found anywhere on the stack, not only at the top. An unknown id opens a new menu.
  for (const std::unique_ptr<Menu>& open : appState.menuStack) {
    if (open->id == id) {
      menu = open.get();
      break;
    }
  }
  if (!menu) {
    openMenu(text);
    return;
  }
  const int previous = menu->selected;
  parseMenu(*menu, text);
  // If no selection was sent, the previous one is kept while it is still an entry, otherwise the
  // last entry. For example, previous 5 with 3 entries gives 2.
  if (menu->selected < 0) menu->selected = hasEntry(*menu, previous) ? previous : menu->count - 1;
  keepSelectionInside(*menu);
  refreshMenuList();
  moveMenuSelection(0, 0, 0);
}

void menuClose(int count) {
  assertOnUiThread();
  std::vector<std::unique_ptr<Menu>>& stack = appState.menuStack;
  // A zero or negative count pops nothing, and popping destroys the menus.
  for (int i = 0; i < count && !stack.empty(); ++i) stack.pop_back();
  appState.currentMenu = stack.empty() ? nullptr : stack.back().get();
  refreshMenuList();
  moveMenuSelection(0, 1, 0);
}

void menuMoveTo(char* text) {
  assertOnUiThread();
  Menu* menu = appState.currentMenu;
  if (!menu) return;
  MenuFields fields{text};
  const char* id = nextMenuField(fields);
  const char* index = nextMenuField(fields);
  if (!id || !index) return;
  // Only moves when the id names the current menu. The index is absolute, and a refused move
  // speaks with interruption.
  if (parseUnsigned(id) == menu->id) moveMenuSelection(parseUnsigned(index), 1, 1);
}

void refreshMenuList() {
  assertOnUiThread();
  // The list is emptied even with no menu, so closing the last menu leaves it blank.
  menuListReset();
  const Menu* menu = appState.currentMenu;
  if (!menu) return;
  for (int i = 0; i < menu->count; ++i) {
    const MenuItem& item = menu->items[(size_t)i];
    // An entry without a text still takes its line, so that lines and entries
    // keep the same numbers.
    const char* text = item.text ? item.text->c_str() : "";
    const int at = menuListInsert(i, text);
    // Each line must land at its own index. Otherwise the rebuild stops with a shorter list, a
    // printed ListError1 and a beep.
    if (at != i) {
      std::printf("ListError1=%d,%d,%u,'%s'\r\n", at, i, menuListLastError(), text);
      std::fflush(stdout);
      uiBeep(2094, 60);
      break;
    }
  }
}

void moveMenuSelection(int delta, int interrupt, int absolute) {
  assertOnUiThread();
  Menu* menu = appState.currentMenu;
  if (!menu) return;
  // The target is computed in long long, so selected + delta cannot overflow before the bounds
  // check.
  const long long target = absolute ? (long long)delta : (long long)menu->selected + delta;
  // An absolute target outside the entries (a "movem" or a Ctrl jump on an empty
  // menu) is refused like a relative one: nothing outside the entries is shown.
  bool refused = !hasEntry(*menu, target);
  // In a grid, a relative move shorter than a row is refused when it would change rows. For
  // example, with 3 columns, moving from entry 2 by +1 targets 3, in row 1 instead of row 0. A
  // move of a whole row is a vertical move and is allowed.
  if (!absolute && !refused && menu->columns >= 2 && (delta < 0 ? -(long long)delta : delta) < menu->columns &&
      menu->selected / menu->columns != target / menu->columns)
    refused = true;
  if (refused) playMenuSound("menubounds");
  else menu->selected = (int)target;
  // An empty menu ends here, after the bounds sound.
  if (!hasEntry(*menu, menu->selected)) return;
  const MenuItem& item = menu->items[(size_t)menu->selected];
  if (item.sound) playMenuSound(*item.sound);
  menuListSelect(menu->selected);
  // Text is spoken only on a refused move, when the selection stays put.
  if (refused && item.text && !item.text->empty()) sayStringA(item.text->c_str(), interrupt);
}

void chooseMenuItem(int index) {
  assertOnUiThread();
  const Menu* menu = appState.currentMenu;
  if (!menu) return;
  // Built whole rather than into a fixed buffer: a long value is never cut,
  // and the line always keeps its "\n".
  std::string line = "select " + std::to_string(menu->id) + "|";
  if (index < 0) {
    line += "-1|-1\n";
  } else {
    // There is no entry to choose in an empty menu.
    if (!hasEntry(*menu, index)) return;
    const std::optional<std::string>& value = menu->items[(size_t)index].value;
    line += std::to_string(index) + "|" + (value ? *value : std::string("(null)")) + "\n";
  }
  // The line is complete before menuClose destroys the top menu that `menu` points to; `menu` is
  // not used after this.
  if (!(menu->flags & MENU_STAY_OPEN)) menuClose(1);
  if (std::shared_ptr<Connection> connection = currentConnection()) sendLine(connection.get(), line.c_str());
}

void menuListSelectionChanged() {
  assertOnUiThread();
  Menu* menu = appState.currentMenu;
  // The button is cleared before any early return, so it never carries over to the next change.
  const int button = appState.listClickButton;
  appState.listClickButton = 0;
  if (!menu) return;
  int line = menuListSelection();
  if (hasEntry(*menu, line)) menu->selected = line;
  // The move plays the entry's sound and resyncs the list, and the list selection is then read
  // again.
  moveMenuSelection(0, 0, 0);
  line = menuListSelection();
  if (hasEntry(*menu, line)) menu->selected = line;
  if (button == 0) {
    if (menu->flags & MENU_CHOOSE_ON_CHANGE) chooseMenuItem(menu->selected);
  } else if (button == 2 && (menu->flags & MENU_KEYED)) {
    sendKey(KEY_APPS, false, false, false);
  } else {
    chooseMenuItem(menu->selected);
  }
}

void moveMenuByKey(int key, bool ctrl) {
  assertOnUiThread();
  const Menu* menu = appState.currentMenu;
  if (!menu) return;
  const int columns = menu->columns;
  const bool grid = columns >= 2;
  // Up and Down move by whole rows; a plain list moves by one whatever its
  // `columns` says.
  const int row = grid ? columns : 1;
  const int selected = menu->selected;
  const int last = menu->count - 1;
  // Start of the selected entry's row; for example, 3 columns with entry 7 selected give 6.
  const int rowStart = grid ? selected / columns * columns : 0;
  switch (key) {
    case KEY_HOME:
      moveMenuSelection(0, 1, 1);
      break;
    case KEY_END:
      moveMenuSelection(last, 1, 1);
      break;
    case KEY_UP:
      if (ctrl) moveMenuSelection(grid ? selected % columns : 0, 1, 1);
      else moveMenuSelection(-row, 1, 0);
      break;
    case KEY_DOWN:
      if (!ctrl) {
        moveMenuSelection(row, 1, 0);
      } else if (grid) {
        // The last entry of the column: with a last row shorter than the others
        // the column may end one row higher.
        const int column = selected % columns;
        // For example, with 3 columns, 8 entries (last 7) and entry 2 selected, the column is 2
        // and the target is 2 + (5 / 3) * 3 = 5. With entry 1 it is 1 + 2 * 3 = 7.
        moveMenuSelection(last < column ? selected : column + (last - column) / columns * columns, 1, 1);
      } else {
        moveMenuSelection(last, 1, 1);
      }
      break;
    case KEY_LEFT:
      if (ctrl) moveMenuSelection(rowStart, 1, 1);
      else moveMenuSelection(-1, 1, 0);
      break;
    case KEY_RIGHT:
      if (!ctrl) moveMenuSelection(1, 1, 0);
      else if (grid) moveMenuSelection((int)std::min<long long>((long long)rowStart + columns - 1, last), 1, 1);
      else moveMenuSelection(last, 1, 1);
      break;
    default:
      break;
  }
}

bool currentMenuHas(uint32_t flags) {
  assertOnUiThread();
  // Empty `flags` gives true whenever a menu exists.
  return appState.currentMenu && (appState.currentMenu->flags & flags) == flags;
}

bool currentMenuKeyed(int* id, int* selected, std::string* value) {
  assertOnUiThread();
  const Menu* menu = appState.currentMenu;
  if (!menu || !(menu->flags & MENU_KEYED)) return false;
  *id = menu->id;
  *selected = menu->selected;
  const bool valued = hasEntry(*menu, menu->selected) && menu->items[(size_t)menu->selected].value;
  *value = valued ? *menu->items[(size_t)menu->selected].value : "(null)";
  return true;
}

void sendKey(int keyCode, bool shift, bool ctrl, bool alt) {
  KeyedMenuState keyed;
  const bool isKeyed = currentMenuKeyed(&keyed.id, &keyed.selected, &keyed.value);
  // The keyed context is passed only for a keyed current menu; otherwise null.
  sendKeyReport(keyCode, shift, ctrl, alt, isKeyed ? &keyed : nullptr);
}
