// The dispatcher of the server's commands: the top of the client, calling down
// into every subsystem. What the client sends is in net/client_lines.h.
#pragma once
#include "base/state.h"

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
