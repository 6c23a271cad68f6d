// Native stand-ins for the Windows user interface. The "UI thread" is emulated by a
// recursive lock, so calls handed over from several threads still run one at a time.
#include <cassert>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/dialogs.h"
#include "app/ui_native.h"
#include "base/recorder.h"
#include "base/ui.h"

namespace {
// Recursive, so a handed-over call that itself calls runOnUiThread re-enters on the same thread
// instead of blocking on itself.
std::recursive_mutex uiLock;
// Guards the scripted answers and recorded texts below. Each function holds it only briefly and
// releases it before returning, so it never stays held across a handed-over call.
std::mutex fakeLock;
// Returned by every uiMessageBox until a test sets another answer; fakeUiReset puts it back to 1.
int messageBoxAnswer = 1;
bool inputConfirmed = false;
std::string inputText;
bool mainWindowActive = true;
std::string historyText;
// Keyed by handle. operator[] in uiGetText adds an empty entry for a handle never set, so an
// unknown control reads as "".
std::map<WindowHandle, std::string> controlTexts;
// Only the start of the last selection is kept. An unknown control reads as 0.
std::map<WindowHandle, int> selectionStarts;
// True only while this thread is inside runOnUiThread.
thread_local bool onUiThread = false;
}

// Leaves uiLock and each thread's onUiThread flag as they are.
void fakeUiReset() {
  std::lock_guard<std::mutex> guard(fakeLock);
  messageBoxAnswer = 1;
  inputConfirmed = false;
  inputText.clear();
  mainWindowActive = true;
  historyText.clear();
  controlTexts.clear();
  selectionStarts.clear();
}

void fakeUiSetMessageBoxAnswer(int answer) {
  std::lock_guard<std::mutex> guard(fakeLock);
  messageBoxAnswer = answer;
}

void fakeUiSetInputAnswer(bool confirmed, const std::string& text) {
  std::lock_guard<std::mutex> guard(fakeLock);
  inputConfirmed = confirmed;
  inputText = text;
}

void fakeUiSetMainWindowActive(bool active) {
  std::lock_guard<std::mutex> guard(fakeLock);
  mainWindowActive = active;
}

std::string fakeUiHistoryText() {
  std::lock_guard<std::mutex> guard(fakeLock);
  return historyText;
}

// The previous flag is saved and restored, so a nested call does not clear it for the outer one
// still running.
void runOnUiThread(const UiCall& call) {
  std::lock_guard<std::recursive_mutex> guard(uiLock);
  bool was = onUiThread;
  onUiThread = true;
  call();
  onUiThread = was;
}

bool uiIsUiThread() { return onUiThread; }

// The thread that runs the tests stands for the UI thread, as the start-up thread
// does in the program; other threads get there through runOnUiThread.
const std::thread::id mainThread = std::this_thread::get_id();

// Passes on the thread that set mainThread, or inside runOnUiThread. Under NDEBUG it checks
// nothing.
void assertOnUiThread() { assert(onUiThread || std::this_thread::get_id() == mainThread); }

// Takes no uiLock, so any thread may call it. It records type, caption and text, then returns the
// scripted answer.
int uiMessageBox(WindowHandle, const char* text, const char* caption, unsigned type) {
  recordCall("ui messageBox " + std::to_string(type) + " " + recordText(caption) + " | " + recordText(text));
  std::lock_guard<std::mutex> guard(fakeLock);
  return messageBoxAnswer;
}

void uiPostQuit(int code) { recordCall("ui postQuit " + std::to_string(code)); }

bool uiMainWindowActive() {
  assertOnUiThread();
  std::lock_guard<std::mutex> guard(fakeLock);
  return mainWindowActive;
}

void uiSetMainTitle(const char* title) { recordCall("ui setTitle " + recordText(title)); }

void uiFocusChat(int flags, const char* text) {
  assertOnUiThread();
  recordCall("ui focusChat " + std::to_string(flags) + " " + recordText(text));
}

void openUrl(const char* url) { recordCall("ui openUrl " + recordText(url)); }

void uiBeep(unsigned frequency, unsigned milliseconds) {
  recordCall("ui beep " + std::to_string(frequency) + " " + std::to_string(milliseconds));
}

// Each append is prefixed with "\r\n", the first too: after appending "a" to an empty history,
// historyText is "\r\na".
void uiHistoryAppend(const char* text) {
  assertOnUiThread();
  std::lock_guard<std::mutex> guard(fakeLock);
  historyText += "\r\n";
  historyText += text;
}

// When unconfirmed, `answer` is left untouched and false is returned.
bool runInputDialog(WindowHandle, const char* title, const char* prompt, const char* initialText,
                    std::string* answer) {
  recordCall("ui inputDialog " + recordText(title) + " | " + recordText(prompt) + " | " +
             recordText(initialText));
  std::lock_guard<std::mutex> guard(fakeLock);
  if (!inputConfirmed) return false;
  *answer = inputText;
  return true;
}

void uiSetFocus(WindowHandle control) { recordCall("ui setFocus " + std::to_string((uintptr_t)control)); }

// With text "hello" and maxLength 3 this returns "hel".
std::string uiGetText(WindowHandle control, int maxLength) {
  std::lock_guard<std::mutex> guard(fakeLock);
  return controlTexts[control].substr(0, (size_t)maxLength);
}

void uiSetText(WindowHandle control, const char* text) {
  std::lock_guard<std::mutex> guard(fakeLock);
  controlTexts[control] = text;
}

// The inner scope releases fakeLock before recordCall runs.
void uiSelectText(WindowHandle control, int start, int end) {
  {
    std::lock_guard<std::mutex> guard(fakeLock);
    selectionStarts[control] = start;
  }
  recordCall("ui select " + std::to_string((uintptr_t)control) + " " + std::to_string(start) + " " +
             std::to_string(end));
}

int uiGetSelectionStart(WindowHandle control) {
  assertOnUiThread();
  std::lock_guard<std::mutex> guard(fakeLock);
  return selectionStarts[control];
}
