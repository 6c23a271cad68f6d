// The menu list box on Windows: list-box messages to appState.menuList, sent by
// the menu code on the UI thread.
#include <windows.h>

#include "base/state.h"
#include "base/ui.h"
#include "menu/menu_list.h"

namespace {
// Written and read on the UI thread only.
unsigned lastError = 0;

// Sends one message and keeps its error for menuListLastError.
LRESULT uiSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  assertOnUiThread();
  SetLastError(0);
  const LRESULT result = SendMessageA(window, message, wParam, lParam);
  lastError = GetLastError();
  return result;
}

LRESULT toList(UINT message, WPARAM wParam, LPARAM lParam) {
  return uiSendMessage((HWND)appState.menuList, message, wParam, lParam);
}
}  // namespace

void menuListReset() { toList(LB_RESETCONTENT, 0, 0); }

int menuListInsert(int index, const char* text) { return (int)toList(LB_INSERTSTRING, (WPARAM)index, (LPARAM)text); }

int menuListAppend(const char* text) { return (int)toList(LB_ADDSTRING, 0, (LPARAM)text); }

int menuListDelete(int index) { return (int)toList(LB_DELETESTRING, (WPARAM)index, 0); }

int menuListCount() { return (int)toList(LB_GETCOUNT, 0, 0); }

void menuListSelect(int index) { toList(LB_SETCURSEL, (WPARAM)index, 0); }

int menuListSelection() { return (int)toList(LB_GETCURSEL, 0, 0); }

unsigned menuListLastError() {
  assertOnUiThread();
  return lastError;
}
