// Our screen-reader library in the shipped program. Callers on any thread only
// convert the text and queue it: one speech thread owns COM and every backend
// (speech/backends_real.cpp), chooses the reader for each text (speech/readers.h)
// and so notices a reader started or quit between two texts.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "speech/backends_real.h"
#include "speech/readers.h"
#include "speech/screenreader.h"

namespace {

// Never destroyed: the speech thread may still wait on it while the process ends.
struct SpeechLibrary {
  SpeechQueue queue;
  HANDLE wake = nullptr;  // auto-reset; set by every caller that leaves work
  // Written by the setters on the UI thread, read by the speech thread.
  std::atomic<int> chosen{READER_AUTO};
  std::atomic<int> sapiForced{0};
  std::atomic<int> rate{50};
  // Written by the speech thread: the reader that took the last text.
  std::atomic<int> speaking{0};
};
SpeechLibrary* library = nullptr;
std::once_flag started;

std::wstring toWide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

void speakOne(const SpeechRequest& request, int* lastReader) {
  const int chosen = library->chosen;
  const int reader = readerChoose(chosen, library->sapiForced != 0,
                                  [chosen](int number) { return backendCanSpeak(number, number == chosen); });
  // A cut-off must also silence a reader that spoke before the switch to this one,
  // unless it has quit since (and so has nothing left to say).
  if (request.interrupt && *lastReader && *lastReader != reader &&
      backendCanSpeak(*lastReader, *lastReader == chosen))
    backendSilence(*lastReader);
  if (reader) {
    if (request.text.empty()) {
      if (request.interrupt) backendSilence(reader);
    } else {
      backendSpeak(reader, toWide(request.text), request.interrupt);
    }
    *lastReader = reader;
  }
  library->speaking = reader;
}

void speechThread() {
  // A single-threaded apartment: the COM objects of the readers and the UI
  // Automation window are served by the message loop below.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  backendsStart();
  int appliedRate = -1;
  int lastReader = 0;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const int rate = library->rate;
    if (rate != appliedRate) {
      backendSetSapiRate(sapiRateFromLibrary(rate));
      appliedRate = rate;
    }
    SpeechRequest request;
    while (speechQueuePop(library->queue, &request)) speakOne(request, &lastReader);
    MsgWaitForMultipleObjects(1, &library->wake, FALSE, INFINITE, QS_ALLINPUT);
  }
}

SpeechLibrary& ensureStarted() {
  std::call_once(started, [] {
    library = new SpeechLibrary;
    library->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread(speechThread).detach();
  });
  return *library;
}

}  // namespace

void sayStringA(const char* text, int interrupt) {
  if (!text) return;
  SpeechLibrary& speech = ensureStarted();
  SpeechRequest request;
  request.text = windows1252ToUtf16(text);
  request.interrupt = interrupt != 0;
  speechQueuePush(speech.queue, std::move(request));
  SetEvent(speech.wake);
}

void sapiEnable(int enable) { ensureStarted().sapiForced = enable ? 1 : 0; }

int sapiIsEnabled() {
  SpeechLibrary& speech = ensureStarted();
  return speech.chosen == READER_SAPI || speech.speaking == READER_SAPI;
}

int sapiGetRate() { return ensureStarted().rate; }

void sapiSetRate(int rate) {
  SpeechLibrary& speech = ensureStarted();
  speech.rate = rate < 0 ? 0 : (rate > 100 ? 100 : rate);
  SetEvent(speech.wake);
}

int getSupportedScreenReadersCount() { return READER_COUNT; }

const char* getScreenReaderNameA(int number) { return readerName(number); }

int getCurrentScreenReader() {
  SpeechLibrary& speech = ensureStarted();
  const int chosen = speech.chosen;
  return chosen != READER_AUTO ? chosen : speech.speaking.load();
}

void setCurrentScreenReader(int number) {
  ensureStarted().chosen = (number >= 1 && number <= READER_COUNT) ? number : READER_AUTO;
}

void setCurrentScreenReaderNameA(const char* name) {
  const int number = readerNumberByName(name);
  if (number) ensureStarted().chosen = number;
}
