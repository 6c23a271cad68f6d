// The shell's "open" and the save dialog, loaded on first use. shell32 and
// comdlg32 (with the libraries they bring: shlwapi, shcore, winspool...) cost a
// good part of the start-up time under Wine, for calls a player makes now and then.
#pragma once
#include <windows.h>
#include <commdlg.h>

// ShellExecuteA(owner, "open", target, nullptr, nullptr, show); false when the
// shell could not be loaded or refused the target.
bool shellOpen(HWND owner, const char* target, int show);
// GetSaveFileNameA; FALSE also when the common dialogs could not be loaded.
BOOL saveFileDialog(OPENFILENAMEA* dialog);
