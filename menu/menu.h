// Server-driven menus: the stack of menus built by the server commands, their
// presentation in the list box and the player's moves and choices.
//
// Every operation here runs on the UI thread and checks it: the dispatcher hands
// the server's menu commands over before calling them, keys and clicks arrive
// there. The menu records are therefore only ever read and changed by one
// thread, and a server command never interleaves with a key or a click.
#pragma once
#include <cstdint>
#include <string>

#include "base/state.h"

// Menu flags (bits of Menu::flags; other bits are ignored).
constexpr uint32_t MENU_STAY_OPEN = 1;
constexpr uint32_t MENU_TYPE_AHEAD = 2;
constexpr uint32_t MENU_CHOOSE_ON_CHANGE = 4;
constexpr uint32_t MENU_KEYED = 8;

// Menus open at once; opening one more drops the oldest.
constexpr size_t MENU_STACK_LIMIT = 16;

// ----- server commands (the text after the command word; it is modified)
void menuOpen(char* text);
void menuUpdateItem(char* text);
void menuUpdate(char* text);
void menuClose(int count);
void menuMoveTo(char* text);

// ----- the model
// Reads the "|"-separated fields of a menu text in place: runs of "|" count as
// one separator and "|" at the start is skipped.
struct MenuFields {
  char* cursor;
};
// The next field (terminated in place), or null when the text has no more.
char* nextMenuField(MenuFields& fields);
// Reads the next four fields into `item`: text, value, sound, one unused field.
// "null" in any case, or a missing field, leaves the string absent.
void parseMenuItem(MenuFields& fields, MenuItem& item);
void clearMenuItem(MenuItem& item);
// Refills `menu` from a "menu " text: the six header fields, then the entries.
// `selected` is stored as sent (negative means none). A header announcing more
// entries than the text holds gets the entries the text holds.
Menu& parseMenu(Menu& menu, char* text);
// Applies one "uitem " text: 0 an entry was replaced, > 0 one was appended,
// < 0 the entry at ~code was removed.
int applyMenuItem(Menu& menu, char* text);

// ----- the list box and the player's moves
// Rebuilds the list box from the current menu.
void refreshMenuList();
// Moves the current entry by `delta` (or to entry `delta` when `absolute`), with
// the bounds sound when refused, the entry's sound, the list selection and, only
// when refused, the entry's text spoken with `interrupt`.
void moveMenuSelection(int delta, int interrupt, int absolute);
// Reports entry `index` (or a cancel for a negative index) as a "select" line,
// closing the menu first unless it has MENU_STAY_OPEN.
void chooseMenuItem(int index);
// The list box's own selection change (a click or its first-letter search).
void menuListSelectionChanged();
// An arrow, Home or End key in the list box with a current menu; `ctrl` jumps to
// the end of the row, the column or the menu.
void moveMenuByKey(int key, bool ctrl);
// True when there is a current menu with every bit of `flags`.
bool currentMenuHas(uint32_t flags);

// The context of a key report: true when there is a current menu with MENU_KEYED,
// with its id, selected index and the selected entry's value ("(null)" when the
// entry has none). Callable from any thread.
bool currentMenuKeyed(int* id, int* selected, std::string* value);
// Reports a key to the server: "kem ..." while the current menu is keyed, "key %d"
// otherwise (the key routing and the list box's right button call it).
void sendKey(int keyCode, bool shift, bool ctrl, bool alt);
