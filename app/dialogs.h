#pragma once
#include <string>

#include "app/state.h"

// Runs the "input" dialog on the UI thread (callable from any thread). Returns true
// and fills `answer` when the player confirms, false when they cancel.
bool runInputDialog(WindowHandle owner, const char* title, const char* prompt,
                    const char* initialText, std::string* answer);

// Runs "conndlg" owned by the main window, then titles the main window
// "Le Tovra [<user name>]".
void showConnectDialog();
// Runs "optionsdlg" owned by `owner`.
void runOptionsDialog(WindowHandle owner);
