/*
 * Routes key presses from the menu list, the history and the chat input through two rule tables,
 * one for key-downs and one for key-ups. handleKey builds a KeyEvent from the control, the held
 * modifiers kept in appState and the current menu's flags; keyRouteFind picks the first matching
 * row, and runKeyRoute carries out that row's action. The modifier flags change only through the
 * holdModifiers and releaseModifiers rows, so every other key reads what the last Shift, Ctrl or
 * Alt row stored. reportIfForwarded reads the table that fillKeyForwardTable fills, so the table
 * needs filling before keys arrive.
 */
#include "app/keys.h"

#include "base/ui.h"
#include "chat/history.h"
#include "menu/menu.h"
#include "speech/screenreader.h"
#include "speech/settings.h"

namespace {

// One byte per key code, so any code from 0 to KEY_CODE_COUNT - 1 indexes inside the table.
static_assert(sizeof(AppState::keyForwardTable) == KEY_CODE_COUNT);

// Later rows override earlier ones.
struct ForwardRange {
  KeyRange keys;
  // 1 sends the key to the server, 0 keeps it local.
  uint8_t forward;
};
// A key covered by both the NUMPAD_0..F24 row and the F4..F8 row ends up at 0, because the later
// row is written last.
constexpr ForwardRange KEY_FORWARD_RANGES[] = {
    {{KEY_RETURN, KEY_RETURN}, 1},
    {{KEY_SPACE, KEY_SPACE}, 1},
    {{KEY_DELETE, KEY_DELETE}, 1},
    {{KEY_0, KEY_9}, 1},
    {{KEY_A, KEY_Z}, 1},
    {{KEY_APPS, KEY_APPS}, 1},
    {{KEY_NUMPAD_0, KEY_F24}, 1},
    // The message loop dispatches accelerator keys as key-downs as well; they stay
    // local.
    {{KEY_F4, KEY_F8}, 0},
    {{KEY_F12, KEY_F12}, 0},
};

// Step passed to readHistory by the Ctrl/Shift+Page and Home/End rows; its sign gives the
// direction.
constexpr int HISTORY_FAR = 1000000000;
// Short aliases keep each table row on one line.
constexpr int LIST = KEY_IN_LIST;
constexpr int HISTORY = KEY_IN_HISTORY;
constexpr int CHAT = KEY_IN_CHAT;
constexpr int ANYWHERE = KEY_IN_ANY;
constexpr int SHIFT = KEY_MOD_SHIFT;
constexpr int CTRL = KEY_MOD_CTRL;
constexpr int ALT = KEY_MOD_ALT;
constexpr int MODS = KEY_MODS_ALL;
constexpr int ANY_MENU = KEY_ANY_MENU_STATE;
constexpr int A_MENU = KEY_A_MENU;
constexpr int CONSUMED = KEY_CONSUMED;
constexpr int PASSED_ON = KEY_PASSED_ON;
using enum KeyAction;

// A range that holds one key.
constexpr KeyRange only(int key) { return {key, key}; }

// The first matching row wins: the rows of a key in particular cases come before its
// row for every other case. Keys without rows of their own reach the last four:
// type-ahead search in the list, typing in the chat input, then the report of
// forwarded keys. A reported key is still passed on, so Ctrl+C in the chat input is
// reported and copies.
constexpr KeyRoute KEY_DOWN_ROUTES[] = {
    // keys, controls, modifiers (one of, none of), menu, action, param, result
    {only(KEY_TAB), ANYWHERE, 0, 0, ANY_MENU, nothing, 0, CONSUMED},
    {only(KEY_RETURN), LIST, 0, MODS, A_MENU, chooseSelected, 0, CONSUMED},
    {only(KEY_RETURN), LIST, 0, 0, ANY_MENU, report, 0, CONSUMED},
    {only(KEY_RETURN), HISTORY, MODS, 0, ANY_MENU, nothing, 0, CONSUMED},
    {only(KEY_RETURN), HISTORY, 0, 0, ANY_MENU, openLinkOrReport, 0, CONSUMED},
    {only(KEY_RETURN), CHAT, 0, 0, ANY_MENU, sendChat, 0, CONSUMED},
    {only(KEY_RETURN), ANYWHERE, 0, 0, ANY_MENU, nothing, 0, CONSUMED},
    {only(KEY_SHIFT), ANYWHERE, 0, 0, ANY_MENU, holdModifiers, SHIFT, PASSED_ON},
    {{KEY_LEFT_SHIFT, KEY_RIGHT_SHIFT}, ANYWHERE, 0, 0, ANY_MENU, holdModifiers, SHIFT, PASSED_ON},
    {only(KEY_CONTROL), ANYWHERE, 0, 0, ANY_MENU, holdModifiers, CTRL, PASSED_ON},
    {{KEY_LEFT_CONTROL, KEY_RIGHT_CONTROL}, ANYWHERE, 0, 0, ANY_MENU, holdModifiers, CTRL, PASSED_ON},
    {only(KEY_ALT), ANYWHERE, 0, 0, ANY_MENU, holdModifiers, ALT, PASSED_ON},
    {{KEY_LEFT_ALT, KEY_RIGHT_ALT}, ANYWHERE, 0, 0, ANY_MENU, holdModifiers, ALT, PASSED_ON},
    {only(KEY_ESCAPE), LIST, 0, 0, A_MENU, cancelMenu, 0, CONSUMED},
    {only(KEY_ESCAPE), ANYWHERE, 0, 0, ANY_MENU, nothing, 0, CONSUMED},
    {only(KEY_PAGE_UP), LIST | CHAT, CTRL | SHIFT, 0, ANY_MENU, readMessage, -HISTORY_FAR, CONSUMED},
    {only(KEY_PAGE_UP), LIST | CHAT, 0, 0, ANY_MENU, readMessage, -1, CONSUMED},
    {only(KEY_PAGE_DOWN), LIST | CHAT, CTRL | SHIFT, 0, ANY_MENU, readMessage, HISTORY_FAR, CONSUMED},
    {only(KEY_PAGE_DOWN), LIST | CHAT, 0, 0, ANY_MENU, readMessage, 1, CONSUMED},
    {only(KEY_END), LIST, CTRL, 0, A_MENU, moveInMenu, 0, CONSUMED},
    {only(KEY_END), LIST, 0, 0, ANY_MENU, readMessage, HISTORY_FAR, CONSUMED},
    {only(KEY_HOME), LIST, CTRL, 0, A_MENU, moveInMenu, 0, CONSUMED},
    {only(KEY_HOME), LIST, 0, 0, ANY_MENU, readMessage, -HISTORY_FAR, CONSUMED},
    {{KEY_LEFT, KEY_DOWN}, LIST, SHIFT, 0, MENU_KEYED, report, 0, CONSUMED},
    {{KEY_LEFT, KEY_DOWN}, LIST, 0, 0, A_MENU, moveInMenu, 0, CONSUMED},
    {only(KEY_UP), CHAT, 0, 0, ANY_MENU, recallChat, 1, CONSUMED},
    {only(KEY_DOWN), CHAT, 0, 0, ANY_MENU, recallChat, -1, CONSUMED},
    {{KEY_PAGE_UP, KEY_DOWN}, ANYWHERE, 0, 0, ANY_MENU, nothing, 0, PASSED_ON},
    {{KEY_A, KEY_Z}, LIST, 0, MODS, MENU_TYPE_AHEAD, nothing, 0, PASSED_ON},
    {{KEY_0, KEY_9}, LIST, 0, MODS, MENU_TYPE_AHEAD, nothing, 0, PASSED_ON},
    {KEY_RANGE_ANY, CHAT, 0, CTRL | ALT, ANY_MENU, nothing, 0, PASSED_ON},
    {KEY_RANGE_ANY, ANYWHERE, 0, 0, ANY_MENU, reportIfForwarded, 0, PASSED_ON},
};

// Tab acts on release here, while its key-down row only consumes it. Releases of the arrow and
// page keys in the list are consumed; every other release is passed on without being reported.
constexpr KeyRoute KEY_UP_ROUTES[] = {
    // keys, controls, modifiers (one of, none of), menu, action, param, result
    {only(KEY_TAB), ANYWHERE, 0, 0, ANY_MENU, cycleFocus, 0, CONSUMED},
    {only(KEY_SHIFT), ANYWHERE, 0, 0, ANY_MENU, releaseModifiers, SHIFT, PASSED_ON},
    {{KEY_LEFT_SHIFT, KEY_RIGHT_SHIFT}, ANYWHERE, 0, 0, ANY_MENU, releaseModifiers, SHIFT, PASSED_ON},
    {only(KEY_CONTROL), ANYWHERE, 0, 0, ANY_MENU, releaseModifiers, CTRL, PASSED_ON},
    {{KEY_LEFT_CONTROL, KEY_RIGHT_CONTROL}, ANYWHERE, 0, 0, ANY_MENU, releaseModifiers, CTRL, PASSED_ON},
    // Releasing Alt also clears Ctrl.
    {only(KEY_ALT), ANYWHERE, 0, 0, ANY_MENU, releaseModifiers, ALT | CTRL, PASSED_ON},
    {{KEY_LEFT_ALT, KEY_RIGHT_ALT}, ANYWHERE, 0, 0, ANY_MENU, releaseModifiers, ALT | CTRL, PASSED_ON},
    {{KEY_PAGE_UP, KEY_DOWN}, LIST, 0, 0, ANY_MENU, nothing, 0, CONSUMED},
    {KEY_RANGE_ANY, ANYWHERE, 0, 0, ANY_MENU, nothing, 0, PASSED_ON},
};

// Tab's focus order: the first row for the Shift state and the receiving control.
struct FocusStep {
  bool shift;
  // A row applies when this bit is among the event's control bits.
  int from;  // KEY_IN_* bits
  int to;
  // Selects the whole chat text once the focus reaches it.
  bool selectChat;
  // Speaks "Historique", interrupting, once the focus reaches the history.
  bool speakHistory;
};
// Without Shift the focus goes history, list, chat and back to history; with Shift it goes chat,
// list, history and back to chat.
constexpr FocusStep FOCUS_ORDER[] = {
    // shift, from, to, select the chat text, speak "Historique"
    {false, HISTORY, LIST, false, false},
    {false, LIST, CHAT, true, false},
    {false, CHAT, HISTORY, false, true},
    {true, CHAT, LIST, false, false},
    {true, HISTORY, CHAT, true, false},
    {true, LIST, HISTORY, false, true},
};

// Before the windows exist their handles are all null, so one handle can be several
// controls at once; every one of them counts, as a row may name any of them.
int controlBits(WindowHandle control) {
  int bits = 0;
  if (control == appState.menuList) bits |= KEY_IN_LIST;
  if (control == appState.historyEdit) bits |= KEY_IN_HISTORY;
  if (control == appState.chatEdit) bits |= KEY_IN_CHAT;
  // A control that is none of the three gets KEY_IN_OTHER, so it matches only rows whose control
  // bits include it.
  return bits ? bits : KEY_IN_OTHER;
}

WindowHandle controlHandle(int bit) {
  if (bit == LIST) return appState.menuList;
  if (bit == HISTORY) return appState.historyEdit;
  // Any bit other than list or history gives the chat input.
  return appState.chatEdit;
}

int heldModifiers() {
  // Built from the three stored flags, not from the keyboard's current state.
  return (appState.shiftDown ? KEY_MOD_SHIFT : 0) | (appState.ctrlDown ? KEY_MOD_CTRL : 0) |
         (appState.altDown ? KEY_MOD_ALT : 0);
}

void setModifiers(int mods, int down) {
  // Each modifier named in mods gets `down`; ALT | CTRL clears both at once.
  if (mods & KEY_MOD_SHIFT) appState.shiftDown = down;
  if (mods & KEY_MOD_CTRL) appState.ctrlDown = down;
  if (mods & KEY_MOD_ALT) appState.altDown = down;
}

void reportKey(int key) {
  // The key goes out with the stored modifier flags as booleans.
  sendKey(key, appState.shiftDown != 0, appState.ctrlDown != 0, appState.altDown != 0);
}

void focusNextControl(const KeyEvent& event) {
  // Shift is taken from the modifiers held when the event was built.
  const bool shift = (event.mods & KEY_MOD_SHIFT) != 0;
  for (const FocusStep& step : FOCUS_ORDER) {
    // When null handles give several control bits, the earliest matching row wins.
    if (step.shift != shift || !(step.from & event.controls)) continue;
    // A null target skips the focus change but still selects or speaks.
    if (WindowHandle next = controlHandle(step.to)) uiSetFocus(next);
    if (step.selectChat) uiSelectText(appState.chatEdit, 0, -1);
    if (step.speakHistory) sayStringA("Historique", 1);
    // Only the first matching row acts; when no row matches, the focus stays where it is.
    return;
  }
}

void runKeyRoute(const KeyRoute& route, const KeyEvent& event) {
  switch (route.action) {
    case nothing:
      break;
    case chooseSelected:
      // The only row with this action names A_MENU, which keyRouteFind matches only when a menu is
      // present.
      chooseMenuItem(appState.currentMenu->selected);
      break;
    case cancelMenu:
      // -1 stands for no choice.
      chooseMenuItem(-1);
      break;
    case report:
      reportKey(event.key);
      break;
    case reportIfForwarded:
      // The bounds check comes before indexing, so a code outside the table is never reported.
      if (event.key >= 0 && event.key < KEY_CODE_COUNT && appState.keyForwardTable[event.key])
        reportKey(event.key);
      break;
    case openLinkOrReport:
      // When there is no link at the caret, Enter goes to the server instead.
      if (!openLinkAtCaret()) reportKey(event.key);
      break;
    case sendChat:
      sendChatInput();
      break;
    case holdModifiers:
      setModifiers(route.param, 1);
      break;
    case releaseModifiers:
      setModifiers(route.param, 0);
      break;
    case readMessage:
      readHistory(route.param);
      break;
    case moveInMenu:
      // Whether Ctrl counts comes from the event, not from a new read of the flags.
      moveMenuByKey(event.key, (event.mods & KEY_MOD_CTRL) != 0);
      break;
    case recallChat:
      recallChatLine(route.param);
      break;
    case cycleFocus:
      focusNextControl(event);
      break;
  }
}

int handleKey(std::span<const KeyRoute> routes, int key, WindowHandle control) {
  // The menu is read once, so the matching and the action see the same menu state.
  const Menu* menu = appState.currentMenu;
  const KeyEvent event = {key, controlBits(control), heldModifiers(), menu != nullptr,
                          menu ? (int)menu->flags : 0};
  const KeyRoute* route = keyRouteFind(routes, event);
  // No row matched: the key goes on to the control.
  if (!route) return KEY_PASSED_ON;
  runKeyRoute(*route, event);
  // The row's result is returned even when its action did nothing.
  return route->result;
}

}  // namespace

void fillKeyForwardTable() {
  uint8_t* table = appState.keyForwardTable;
  // Clearing first leaves every key outside the ranges unforwarded.
  for (int k = 0; k < KEY_CODE_COUNT; ++k) table[k] = 0;
  for (const ForwardRange& range : KEY_FORWARD_RANGES)
    for (int k = range.keys.first; k <= range.keys.last; ++k) table[k] = range.forward;
}

// Both spans refer to tables with static storage, so they stay valid for the program's whole run.
std::span<const KeyRoute> keyDownRoutes() { return KEY_DOWN_ROUTES; }
std::span<const KeyRoute> keyUpRoutes() { return KEY_UP_ROUTES; }

const KeyRoute* keyRouteFind(std::span<const KeyRoute> routes, const KeyEvent& event) {
  for (const KeyRoute& route : routes) {
    // Both ends of a row's key range match.
    if (event.key < route.keys.first || event.key > route.keys.last) continue;
    // At least one control bit must be shared.
    if (!(route.controls & event.controls)) continue;
    // 0 sets no requirement; otherwise at least one of the listed modifiers must be held. For
    // example, CTRL | SHIFT on Page Up matches Ctrl alone.
    if (route.modsAnyOf && !(event.mods & route.modsAnyOf)) continue;
    // Any forbidden modifier rejects the row, so a MODS row matches only when no modifier is held.
    if (event.mods & route.modsNoneOf) continue;
    // Unless the row takes any menu state, a menu must exist and its flags must contain every flag
    // the row names.
    if (route.menu != KEY_ANY_MENU_STATE &&
        !(event.hasMenu && (event.menuFlags & route.menu) == route.menu))
      continue;
    // Points into the table itself, which has static storage.
    return &route;
  }
  return nullptr;
}

// Key-downs use the table with the chat, menu and focus actions.
int handleKeyDown(int key, WindowHandle control) { return handleKey(KEY_DOWN_ROUTES, key, control); }

// Key-ups mainly release modifiers and move the focus on Tab.
int handleKeyUp(int key, WindowHandle control) { return handleKey(KEY_UP_ROUTES, key, control); }
