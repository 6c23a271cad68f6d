// Server-driven menus: the server commands that open, change and close them.
#pragma once

void menuOpen(char* text);
void menuUpdateItem(char* text);
void menuUpdate(char* text);
void menuClose(int count);
void menuMoveTo(char* text);
