// Native stand-in for the menu list box: the lines in memory, with failures that
// the tests can ask for.
#include <mutex>
#include <string>
#include <vector>

#include "base/recorder.h"
#include "menu/menu_list.h"
#include "menu/menu_list_native.h"

namespace {
// Guards every variable below. menuListSelect releases it before recording, so the recorder is
// never called with it held.
std::mutex listLock;
std::vector<std::string> lines;
int selection = -1;
int failingInsert = -1;
int failingInsertAnswer = 0;
bool failNextChange = false;
unsigned lastError = 0;
constexpr unsigned kFailureCode = 1400;
}  // namespace

// Unlike menuListReset, this also disarms any failures the test asked for.
void fakeMenuListReset() {
  std::lock_guard<std::mutex> guard(listLock);
  lines.clear();
  selection = -1;
  failingInsert = -1;
  failNextChange = false;
  lastError = 0;
}

std::vector<std::string> fakeMenuListLines() {
  std::lock_guard<std::mutex> guard(listLock);
  return lines;
}

int fakeMenuListSelection() {
  std::lock_guard<std::mutex> guard(listLock);
  return selection;
}

void fakeMenuListClick(int line) {
  std::lock_guard<std::mutex> guard(listLock);
  if (line >= 0 && line < (int)lines.size()) selection = line;
}

void fakeMenuListFailInsert(int line, int answer) {
  std::lock_guard<std::mutex> guard(listLock);
  failingInsert = line;
  failingInsertAnswer = answer;
}

void fakeMenuListFailNextChange() {
  std::lock_guard<std::mutex> guard(listLock);
  failNextChange = true;
}

void menuListReset() {
  std::lock_guard<std::mutex> guard(listLock);
  lines.clear();
  selection = -1;
  lastError = 0;
}

int menuListInsert(int index, const char* text) {
  std::lock_guard<std::mutex> guard(listLock);
  // An armed insertion failure fires only once. The lines are left unchanged, and the answer is
  // returned as given, which may be a wrong position rather than a negative one.
  if (index == failingInsert) {
    failingInsert = -1;
    lastError = kFailureCode;
    return failingInsertAnswer;
  }
  lastError = 0;
  // An index out of range appends, so index 9 with 3 lines inserts at 3 and returns 3.
  if (index < 0 || index > (int)lines.size()) index = (int)lines.size();
  lines.insert(lines.begin() + index, text);
  return index;
}

int menuListAppend(const char* text) {
  std::lock_guard<std::mutex> guard(listLock);
  // One flag serves both append and delete, and whichever runs first clears it.
  if (failNextChange) {
    failNextChange = false;
    lastError = kFailureCode;
    return -1;
  }
  lastError = 0;
  lines.push_back(text);
  return (int)lines.size() - 1;
}

int menuListDelete(int index) {
  std::lock_guard<std::mutex> guard(listLock);
  // An invalid index fails the same way as an armed failure, and also clears that flag.
  if (failNextChange || index < 0 || index >= (int)lines.size()) {
    failNextChange = false;
    lastError = kFailureCode;
    return -1;
  }
  lastError = 0;
  lines.erase(lines.begin() + index);
  if (selection == index) selection = -1;
  else if (selection > index) --selection;
  return (int)lines.size();
}

int menuListCount() {
  std::lock_guard<std::mutex> guard(listLock);
  return (int)lines.size();
}

void menuListSelect(int index) {
  {
    std::lock_guard<std::mutex> guard(listLock);
    // Any index outside the lines clears the selection, just as -1 does.
    selection = index >= 0 && index < (int)lines.size() ? index : -1;
  }
  recordCall("ui listSelect " + std::to_string(index));
}

int menuListSelection() {
  std::lock_guard<std::mutex> guard(listLock);
  return selection;
}

unsigned menuListLastError() {
  std::lock_guard<std::mutex> guard(listLock);
  return lastError;
}
