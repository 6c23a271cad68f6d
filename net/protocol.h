// The line protocol: the dispatcher of server commands and the senders of the
// player's chat lines and keys.
#pragma once
#include "app/state.h"

// Runs one server line (without its "\n") received on `connection`. The line may
// be modified in place.
void dispatchServerLine(Connection& connection, char* line);
// The server command a line starts with: its row 1..25 in the dispatch order, or 0
// when none matches. `rest` receives the text after the prefix (and after the one
// extra character that the prefixes without a trailing blank skip).
int findServerCommand(char* line, char** rest);
// What "browse " may hand to the shell: a web or mail address (http://, https://,
// mailto:), or a document (.txt, .htm, .html, .pdf, .rtf, .doc, .docx, .odt) inside
// the client's folder. Never a program, a script, or a path outside the folder.
bool isBrowseTargetAllowed(const char* target);
// Sends a chat line: "//cmd" raw, anything else as "input 60003|%s". 1 sent, 0 when
// there is no connection.
int sendChatLine(const char* text);
// Reports a key: "kem ..." while the current menu is keyed, "key %d" otherwise.
void sendKey(int keyCode, bool shift, bool ctrl, bool alt);
