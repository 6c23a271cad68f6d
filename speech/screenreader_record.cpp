// Recording screen-reader backend: every call becomes a "speech ..." record and
// the library's state is kept just far enough for the callers to read it back.
#include <atomic>
#include <string>

#include "base/recorder.h"
#include "speech/readers.h"
#include "speech/screenreader.h"

namespace {
std::atomic<int> sapiOn{0};
std::atomic<int> sapiRate{50};
std::atomic<int> currentReader{0};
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

int getSupportedScreenReadersCount() { return READER_COUNT; }

const char* getScreenReaderNameA(int number) { return readerName(number); }

int getCurrentScreenReader() { return currentReader; }

void setCurrentScreenReader(int number) {
  currentReader = number;
  recordCall("speech setCurrentScreenReader " + std::to_string(number));
}

void setCurrentScreenReaderNameA(const char* name) {
  if (const int number = readerNumberByName(name)) currentReader = number;
  recordCall("speech setCurrentScreenReaderNameA " + recordText(name));
}
