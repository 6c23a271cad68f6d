// The lines the client sends: answers to server commands, chat lines and key
// reports. Each goes to the current connection, not to the one a command came
// from; with no connection (a login in progress) the line is dropped.
#pragma once
#include <string>

// Sends a complete line (with its "\n").
void sendReply(const std::string& line);
// Sends a chat line: "//cmd" raw, anything else as "input 60003|%s". 1 sent, 0 when
// there is no connection.
int sendChatLine(const char* text);
// The keyed menu a key report names (menu/menu.h decides whether there is one).
struct KeyedMenuState {
  int id = 0;
  int selected = 0;
  std::string value;
};
// Reports a key with its modifier bits: "kem ..." naming `keyedMenu` when there is
// one, "key %d" otherwise.
void sendKeyReport(int keyCode, bool shift, bool ctrl, bool alt, const KeyedMenuState* keyedMenu);
