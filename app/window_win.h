// The main window's procedures and the start-up pieces they share (Windows side).
#pragma once
#include <windows.h>

// Beep, "Erreur fatale" box, then the process ends with exit code 1, no clean-up.
void onFatalSignal(int signalNumber);

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK menuListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Replaces the control's window procedure with `procedure`, keeping the old one
// for the subclass procedures to forward to.
void subclassControl(HWND control, WNDPROC procedure);

// A font of `points` points for the device of `window` (see createUiFont in main_win.cpp).
HFONT createUiFont(HWND window, const char* faceName, int points);

// Marks the calling thread as the UI thread (first thing at start-up).
void uiRecordThread();
// Called once the message loop has ended: the UI thread no longer serves
// WM_UICALL, so calls handed over by other threads are dropped instead of
// waiting for ever.
void uiCloseBridge();
