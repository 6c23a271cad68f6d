// Keyboard routing of the three controls of the main window.
#pragma once
#include <climits>
#include <span>

#include "base/key_codes.h"
#include "base/state.h"

// Fills keyForwardTable (start-up).
void fillKeyForwardTable();
// Key-down / key-up in `control` (menuList, historyEdit or chatEdit): 1 consumed, 0 passed on.
int handleKeyDown(int key, WindowHandle control);
int handleKeyUp(int key, WindowHandle control);

// The routing as data. A key event is matched against the rows of a table from the
// top; the first row whose conditions all hold decides the action and the result,
// so a row for a key in general comes after the rows for that key in particular
// cases.

constexpr int KEY_PASSED_ON = 0;
constexpr int KEY_CONSUMED = 1;

// Which control received the key, as bits: a row names the controls it applies to.
constexpr int KEY_IN_LIST = 1;
constexpr int KEY_IN_HISTORY = 2;
constexpr int KEY_IN_CHAT = 4;
// A window that is none of the three.
constexpr int KEY_IN_OTHER = 8;
constexpr int KEY_IN_ANY = KEY_IN_LIST | KEY_IN_HISTORY | KEY_IN_CHAT | KEY_IN_OTHER;

// The menu condition of a row: any state (a menu or none), a current menu, or a
// current menu having all of some MENU_* flags (any other value).
constexpr int KEY_ANY_MENU_STATE = -1;
constexpr int KEY_A_MENU = 0;

enum class KeyAction {
  nothing,
  chooseSelected,      // chooseMenuItem of the current entry
  cancelMenu,          // chooseMenuItem(-1)
  report,              // sendKey with the modifiers held
  reportIfForwarded,   // report when keyForwardTable is set for the key
  openLinkOrReport,    // openLinkAtCaret; report when it opened nothing
  sendChat,            // sendChatInput
  holdModifiers,       // set the modifiers of `param` (KEY_MOD_* bits)
  releaseModifiers,    // clear the modifiers of `param`
  readMessage,         // readHistory(param)
  moveInMenu,          // moveMenuByKey(key, Ctrl held)
  recallChat,          // recallChatLine(param)
  cycleFocus,          // Tab: the next control in the focus order
};

struct KeyRange {
  int first;
  int last;
};
constexpr KeyRange KEY_RANGE_ANY = {INT_MIN, INT_MAX};

struct KeyRoute {
  KeyRange keys;
  int controls;    // KEY_IN_* bits
  int modsAnyOf;   // KEY_MOD_* bits of which at least one is held; 0: no condition
  int modsNoneOf;  // KEY_MOD_* bits none of which is held
  int menu;        // KEY_ANY_MENU_STATE, KEY_A_MENU or MENU_* flags
  KeyAction action;
  int param;
  int result;      // KEY_CONSUMED or KEY_PASSED_ON
};

// What a row is matched against.
struct KeyEvent {
  int key;
  int controls;   // KEY_IN_* bits of the receiving window
  int mods;       // KEY_MOD_* bits held
  bool hasMenu;
  int menuFlags;  // of the current menu
};

std::span<const KeyRoute> keyDownRoutes();
std::span<const KeyRoute> keyUpRoutes();
// The first row of `routes` that matches `event`, or null.
const KeyRoute* keyRouteFind(std::span<const KeyRoute> routes, const KeyEvent& event);
