#include "app/keys.h"

#include "app/history.h"
#include "app/ui.h"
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

static void reportKey(int key) {
  sendKey(key, appState.shiftDown != 0, appState.ctrlDown != 0, appState.altDown != 0);
}

int handleKeyDown(int key, WindowHandle control) {
  const bool inList = control == appState.menuList;
  const bool inHistory = control == appState.historyEdit;
  const bool inChat = control == appState.chatEdit;
  const bool modifier = appState.ctrlDown || appState.shiftDown || appState.altDown;
  switch (key) {
    case 9:
      return 1;
    case 13:
      if (inList) reportKey(key);
      else if (inHistory && !modifier) reportKey(key);
      else if (inChat) sendChatInput();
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
      return 1;
    case 33: case 34:
      if (inList || inChat) {
        bool far = appState.ctrlDown || appState.shiftDown;
        readHistory(key == 33 ? (far ? -1000000000 : -1) : (far ? 1000000000 : 1));
        return 1;
      }
      return 0;
    case 35: case 36:
      if (inList) {
        readHistory(key == 35 ? 1000000000 : -1000000000);
        return 1;
      }
      return 0;
    case 38: case 40:
      if (inChat) return recallChatLine(key == 38 ? 1 : -1);
      return 0;
    case 37: case 39:
      return 0;
    default:
      break;
  }
  if (inChat && !appState.ctrlDown && !appState.altDown) return 0;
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
      appState.ctrlDown = 0;
      appState.altDown = 0;
      return 0;
    default:
      if (key >= 33 && key <= 40) return control == appState.menuList ? 1 : 0;
      return 0;
  }
}
