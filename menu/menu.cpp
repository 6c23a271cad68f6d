#include "menu/menu.h"

// The menu stack and its list presentation arrive with the menu subsystem; until
// then the menu commands are recognised and left without effect.
void menuOpen(char*) {}
void menuUpdateItem(char*) {}
void menuUpdate(char*) {}
void menuClose(int) {}
void menuMoveTo(char*) {}
bool currentMenuKeyed(int*, int*, std::string*) { return false; }
