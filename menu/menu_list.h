// The list box that shows the current menu (appState.menuList): the Windows side
// (menu_list_win.cpp) sends it list-box messages on the UI thread; the native
// stand-in (menu_list_native.cpp) keeps the lines in memory for the unit tests.
// Callable from any thread.
#pragma once

// Empties the list.
void menuListReset();
// Inserts `text` as line `index`: the position taken, or negative on failure.
int menuListInsert(int index, const char* text);
// Appends `text`: its position, or negative on failure.
int menuListAppend(const char* text);
// Deletes line `index`: the number of lines left, or negative on failure.
int menuListDelete(int index);
int menuListCount();
// Selects line `index` without any selection-change notification.
void menuListSelect(int index);
// The selected line, or negative when none.
int menuListSelection();
// The operating system's error code right after the last list operation.
unsigned menuListLastError();
