// Server-driven menus: the server commands that open, change and close them.
#pragma once
#include <string>

void menuOpen(char* text);
void menuUpdateItem(char* text);
void menuUpdate(char* text);
void menuClose(int count);
void menuMoveTo(char* text);

// The context of a key report: true when there is a current menu with MENU_KEYED,
// with its id, selected index and the selected entry's value ("(null)" when the
// entry has none). Callable from any thread.
bool currentMenuKeyed(int* id, int* selected, std::string* value);
