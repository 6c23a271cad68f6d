// System libraries loaded on first use: the shell's "open", the save dialog and the
// common controls. shell32, comdlg32 and comctl32 (with the libraries they bring:
// shlwapi, shcore, winspool...) cost a good part of the start-up time under Wine,
// for calls a player makes now and then.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

// The system library `library`, loaded from the system folder; null when missing.
HMODULE systemLibrary(const char* library);
// `name` exported by the system library `library`; null when either is missing.
void* systemFunction(const char* library, const char* name);
// ShellExecuteA(owner, "open", target, nullptr, nullptr, show); false when the
// shell could not be loaded or refused the target.
bool shellOpen(HWND owner, const char* target, int show);
// GetSaveFileNameA; FALSE also when the common dialogs could not be loaded.
BOOL saveFileDialog(OPENFILENAMEA* dialog);
// InitCommonControlsEx for the control classes `classes` (ICC_* flags); false
// also when comctl32 could not be loaded.
bool commonControlsInit(DWORD classes);
