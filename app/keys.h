// Keyboard routing of the three controls of the main window.
#pragma once
#include "app/state.h"

// Fills keyForwardTable (start-up).
void fillKeyForwardTable();
// Key-down / key-up in `control` (menuList, historyEdit or chatEdit): 1 consumed, 0 passed on.
int handleKeyDown(int key, WindowHandle control);
int handleKeyUp(int key, WindowHandle control);
