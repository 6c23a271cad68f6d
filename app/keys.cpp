#include "app/keys.h"

#include "app/history.h"
#include "app/ui.h"
#include "menu/menu.h"
#include "net/protocol.h"
#include "speech/screenreader.h"
#include "speech/settings.h"

void fillKeyForwardTable() {
  uint8_t* table = appState.keyForwardTable;
  for (int k = 0; k < 256; ++k) table[k] = 0;
  table[13] = table[32] = table[46] = table[93] = 1;
  for (int k = '0'; k <= '9'; ++k) table[k] = 1;
  for (int k = 'A'; k <= 'Z'; ++k) table[k] = 1;
  for (int k = 96; k <= 135; ++k) table[k] = 1;
  // The accelerator keys stay local.
  for (int k = 115; k <= 119; ++k) table[k] = 0;
  table[123] = 0;
}

namespace {

constexpr int HISTORY_FAR = 1000000000;

void reportKey(int key) {
  sendKey(key, appState.shiftDown != 0, appState.ctrlDown != 0, appState.altDown != 0);
}

bool isLetterOrDigit(int key) { return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'); }

}  // namespace

int handleKeyDown(int key, WindowHandle control) {
  const bool inList = control == appState.menuList;
  const bool inHistory = control == appState.historyEdit;
  const bool inChat = control == appState.chatEdit;
  const bool shift = appState.shiftDown != 0;
  const bool ctrl = appState.ctrlDown != 0;
  const bool alt = appState.altDown != 0;
  const Menu* menu = appState.currentMenu;
  switch (key) {
    case 9:
      return 1;
    case 13:
      if (inList) {
        if (menu && !ctrl && !shift && !alt) chooseMenuItem(menu->selected);
        else reportKey(key);
      } else if (inHistory) {
        if (!ctrl && !shift && !alt && !openLinkAtCaret()) reportKey(key);
      } else if (inChat) {
        sendChatInput();
      }
      return 1;
    case 16: case 160: case 161:
      appState.shiftDown = 1;
      return 0;
    case 17: case 162: case 163:
      appState.ctrlDown = 1;
      return 0;
    case 18: case 164: case 165:
      appState.altDown = 1;
      return 0;
    case 27:
      if (inList && menu) chooseMenuItem(-1);
      return 1;
    case 33: case 34:
      if (!inList && !inChat) return 0;
      if (key == 33) readHistory(ctrl || shift ? -HISTORY_FAR : -1);
      else readHistory(ctrl || shift ? HISTORY_FAR : 1);
      return 1;
    case 35: case 36:
      if (!inList) return 0;
      if (ctrl && menu) moveMenuByKey(key, true);
      else readHistory(key == 35 ? HISTORY_FAR : -HISTORY_FAR);
      return 1;
    case 37: case 38: case 39: case 40:
      if (inList && menu) {
        if (shift && (menu->flags & MENU_KEYED)) reportKey(key);
        else moveMenuByKey(key, ctrl);
        return 1;
      }
      if (inChat && (key == 38 || key == 40)) return recallChatLine(key == 38 ? 1 : -1);
      return 0;
    default:
      break;
  }
  // Letters and digits of a type-ahead menu go to the list box's own search.
  if (inList && menu && (menu->flags & MENU_TYPE_AHEAD) && !ctrl && !alt && !shift && isLetterOrDigit(key))
    return 0;
  // Typing in the chat input stays local; Ctrl and Alt combinations are reported.
  if (inChat && !ctrl && !alt) return 0;
  if (key >= 0 && key < 256 && appState.keyForwardTable[key]) reportKey(key);
  return 0;
}

int handleKeyUp(int key, WindowHandle control) {
  switch (key) {
    case 9: {
      WindowHandle next = nullptr;
      bool speakHistory = false, selectChat = false;
      if (!appState.shiftDown) {
        if (control == appState.historyEdit) next = appState.menuList;
        else if (control == appState.menuList) next = appState.chatEdit, selectChat = true;
        else if (control == appState.chatEdit) next = appState.historyEdit, speakHistory = true;
      } else {
        if (control == appState.chatEdit) next = appState.menuList;
        else if (control == appState.historyEdit) next = appState.chatEdit, selectChat = true;
        else if (control == appState.menuList) next = appState.historyEdit, speakHistory = true;
      }
      if (next) uiSetFocus(next);
      if (selectChat) uiSelectText(appState.chatEdit, 0, -1);
      if (speakHistory) sayStringA("Historique", 1);
      return 1;
    }
    case 16: case 160: case 161:
      appState.shiftDown = 0;
      return 0;
    case 17: case 162: case 163:
      appState.ctrlDown = 0;
      return 0;
    case 18: case 164: case 165:
      // Releasing Alt also clears Ctrl.
      appState.ctrlDown = 0;
      appState.altDown = 0;
      return 0;
    default:
      if (key >= 33 && key <= 40) return control == appState.menuList ? 1 : 0;
      return 0;
  }
}
