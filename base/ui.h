// The seam between the portable core and the Windows user interface. The Windows
// program links app/ui_win.cpp; the native unit tests link app/ui_native.cpp, whose
// stand-ins record what was asked (see app/ui_native.h).
#pragma once
#include <functional>
#include <string>

#include "base/state.h"

// Work handed to the UI thread. It lives on the sender's stack: runOnUiThread
// returns only once the call has run.
using UiCall = std::function<void()>;

// Window message that carries a UiCall to the main window (WM_USER + 100).
constexpr unsigned WM_UICALL = 1124;

// Runs `call` on the UI thread and waits for it; from the UI thread it runs at once.
void runOnUiThread(const UiCall& call);
// True on the thread that runs the message loop.
bool uiIsUiThread();
// Work crosses to the UI thread once, where it enters: the dispatcher for the
// server's UI commands, and the few entries other threads call (addChatMessage,
// playSound, playFeedbackSound, isSoundReady, runInputDialog, uiPostQuit,
// uiSetMainTitle, the module table, the download location). Code below those
// points runs on the UI thread already and checks it (debug builds) instead of
// crossing again.
void assertOnUiThread();

// Message box owned by `owner` (may be null); returns the button identifier.
int uiMessageBox(WindowHandle owner, const char* text, const char* caption, unsigned type);
// Ends the message loop with `code` (PostQuitMessage on the UI thread).
void uiPostQuit(int code);
// True when the main window is the active window of the UI thread.
bool uiMainWindowActive();
// Sets the main window's title (on the UI thread).
void uiSetMainTitle(const char* title);
// The "focuschat " command on the chat input (on the UI thread).
void uiFocusChat(int flags, const char* text);
// Asks the shell to open a document or web address (ShellExecute "open", SW_SHOW);
// a document by its full path in the program's folder (shellOpenTarget).
void openUrl(const char* url);
// Beep of `frequency` Hz for `milliseconds`.
void uiBeep(unsigned frequency, unsigned milliseconds);

// Message box type flags used by the core (Windows values).
constexpr unsigned MB_OK_ = 0x0;
constexpr unsigned MB_YESNO_ = 0x4;
constexpr unsigned MB_ICONERROR_ = 0x10;
constexpr unsigned MB_ICONWARNING_ = 0x30;
constexpr unsigned MB_ICONINFORMATION_ = 0x40;

// Appends "\r\n" and `text` to the history control without moving the player's
// reading place (on the UI thread).
void uiHistoryAppend(const char* text);

// Plain control operations for the keyboard routing and the chat input (UI thread).
void uiSetFocus(WindowHandle control);
// The control's text, at most `maxLength` characters.
std::string uiGetText(WindowHandle control, int maxLength);
void uiSetText(WindowHandle control, const char* text);
// Selects characters start..end of an edit control (end -1 = to the end).
void uiSelectText(WindowHandle control, int start, int end);
// Start of an edit control's selection: the caret when nothing is selected.
int uiGetSelectionStart(WindowHandle control);
