// The bridge to the UI thread and the window operations the portable core asks for.
#include <windows.h>

#include <atomic>
#include <cassert>
#include <string>

#include "app/window_win.h"
#include "base/paths.h"
#include "base/shell_win.h"
#include "base/state.h"
#include "base/ui.h"
#include "chat/history.h"

namespace {
std::atomic<DWORD> uiThreadId{0};
std::atomic<bool> bridgeClosed{false};

HWND mainWindow() { return (HWND)appState.mainWindow; }
}  // namespace

void uiRecordThread() { uiThreadId = GetCurrentThreadId(); }

void uiCloseBridge() { bridgeClosed = true; }

bool uiIsUiThread() { return GetCurrentThreadId() == uiThreadId; }

void assertOnUiThread() {
  // Before the main window exists the start-up thread is the only one.
  assert(uiIsUiThread() || !mainWindow());
}

void runOnUiThread(const UiCall& call) {
  // Before the main window exists only the start-up thread runs UI work.
  if (uiIsUiThread() || !mainWindow()) {
    call();
    return;
  }
  // After the loop has ended nobody would take the message and the sender would
  // wait for ever; the work it carried no longer has a window to act on.
  if (bridgeClosed) return;
  // SendMessage, never PostMessage: `call` lives on this thread's stack.
  SendMessageA(mainWindow(), WM_UICALL, 0, (LPARAM)&call);
}

int uiMessageBox(WindowHandle owner, const char* text, const char* caption, unsigned type) {
  return MessageBoxA((HWND)owner, text, caption, type);
}

void uiPostQuit(int code) {
  // The quit message belongs to the queue of the thread that posts it.
  runOnUiThread([&] { PostQuitMessage(code); });
}

bool uiMainWindowActive() {
  // GetActiveWindow answers for the calling thread's queue only.
  assertOnUiThread();
  return mainWindow() && GetActiveWindow() == mainWindow();
}

void uiSetMainTitle(const char* title) {
  runOnUiThread([&] { SendMessageA(mainWindow(), WM_SETTEXT, 0, (LPARAM)title); });
}

void uiFocusChat(int flags, const char* text) {
  assertOnUiThread();
  const FocusChatPlan plan = focusChatPlan(flags);
  HWND chat = (HWND)appState.chatEdit;
  if (plan.text == ChatTextAction::insertAtCaret)
    SendMessageA(chat, EM_REPLACESEL, FALSE, (LPARAM)text);
  else if (plan.text == ChatTextAction::replaceAll)
    SendMessageA(chat, WM_SETTEXT, 0, (LPARAM)text);
  if (plan.focus) SetFocus(chat);
  if (plan.selection == ChatSelection::selectAll) {
    SendMessageA(chat, EM_SETSEL, 0, -1);
  } else if (plan.selection == ChatSelection::caretAtEnd) {
    const int length = GetWindowTextLengthA(chat);
    SendMessageA(chat, EM_SETSEL, (WPARAM)length, (LPARAM)length);
  }
}

// A document is named by its full path: the shell must not look for it in the
// current folder or along the PATH.
void openUrl(const char* url) {
  const std::string target = shellOpenTarget(url);
  shellOpen(mainWindow(), target.c_str(), SW_SHOW);
}

void uiBeep(unsigned frequency, unsigned milliseconds) { Beep(frequency, milliseconds); }

void uiHistoryAppend(const char* text) {
  assertOnUiThread();
  HWND history = (HWND)appState.historyEdit;
  DWORD selectionStart = 0;
  DWORD selectionEnd = 0;
  SendMessageA(history, EM_GETSEL, (WPARAM)&selectionStart, (LPARAM)&selectionEnd);
  const int firstLine = (int)SendMessageA(history, EM_GETFIRSTVISIBLELINE, 0, 0);
  const int length = GetWindowTextLengthA(history);
  SendMessageA(history, EM_SETSEL, (WPARAM)length, (LPARAM)length);
  // The line break before the message goes in with it: each insertion lays the
  // control's text out again, which is what a burst of messages waits for.
  const std::string shown = historyDisplayText(text);
  SendMessageA(history, EM_REPLACESEL, FALSE, (LPARAM)shown.c_str());
  if (GetFocus() == history) {
    SendMessageA(history, EM_SETSEL, (WPARAM)selectionStart, (LPARAM)selectionEnd);
    // Inserting scrolled the focused control to the end; the player reading it
    // keeps the lines they were looking at too.
    const int nowFirst = (int)SendMessageA(history, EM_GETFIRSTVISIBLELINE, 0, 0);
    if (nowFirst != firstLine) SendMessageA(history, EM_LINESCROLL, 0, firstLine - nowFirst);
  } else {
    SendMessageA(history, EM_SCROLLCARET, 0, 0);
  }
}

int uiGetSelectionStart(WindowHandle control) {
  assertOnUiThread();
  DWORD start = 0;
  SendMessageA((HWND)control, EM_GETSEL, (WPARAM)&start, 0);
  return (int)start;
}
