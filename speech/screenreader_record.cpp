// Recording screen-reader backend: every call becomes a "speech ..." record and
// the library's state is kept just far enough for the callers to read it back.
#include <atomic>
#include <string>

#include "base/recorder.h"
#include "speech/screenreader.h"

namespace {
std::atomic<int> sapiOn{0};
std::atomic<int> sapiRate{50};
std::atomic<int> currentReader{0};
const char* const readerNames[] = {"NVDA", "JAWS", "SAPI5"};
constexpr int readerCount = 3;
}

void sayStringA(const char* text, int interrupt) {
  recordCall("speech sayStringA " + std::to_string(interrupt) + " " + recordText(text));
}

void sapiEnable(int enable) {
  sapiOn = enable ? 1 : 0;
  recordCall("speech sapiEnable " + std::to_string(enable));
}

int sapiIsEnabled() { return sapiOn; }
int sapiGetRate() { return sapiRate; }

void sapiSetRate(int rate) {
  sapiRate = rate;
  recordCall("speech sapiSetRate " + std::to_string(rate));
}

int getSupportedScreenReadersCount() { return readerCount; }

const char* getScreenReaderNameA(int number) {
  if (number < 1 || number > readerCount) return "";
  return readerNames[number - 1];
}

int getCurrentScreenReader() { return currentReader; }

void setCurrentScreenReader(int number) {
  currentReader = number;
  recordCall("speech setCurrentScreenReader " + std::to_string(number));
}

void setCurrentScreenReaderNameA(const char* name) {
  for (int i = 0; i < readerCount; ++i)
    if (name && std::string(name) == readerNames[i]) currentReader = i + 1;
  recordCall("speech setCurrentScreenReaderNameA " + recordText(name));
}
