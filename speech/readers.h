// The portable half of our screen-reader library: the readers it knows, how the
// one that speaks is chosen, the SAPI rate scale, the text conversion for the wide
// interfaces and the queue between callers and the speech thread. The Windows
// backends (speech/*_real.cpp) build on it; the native unit tests check it alone.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// Reader numbers of the library, kept in config.ini, so a number never changes
// meaning. They are also the order of automatic detection, but for the SAPI voice,
// which always comes last: the readers with an interface of their own first, then
// UI Automation notifications (readers that honour them, Narrator among them).
constexpr int READER_AUTO = 0;
constexpr int READER_NVDA = 1;
constexpr int READER_JAWS = 2;
constexpr int READER_ZOOMTEXT = 3;
constexpr int READER_SUPERNOVA = 4;
constexpr int READER_SYSTEM_ACCESS = 5;
constexpr int READER_UIA = 6;
constexpr int READER_SAPI = 7;
constexpr int READER_COUNT = 7;

// Display name of reader `number` (1..READER_COUNT); "" for any other number.
const char* readerName(int number);
// Number of the reader of that display name (ASCII case ignored); 0 when unknown.
int readerNumberByName(const char* name);

// The reader that speaks the next text. `chosen` is the reader set by number or
// name (READER_AUTO for automatic detection); `canSpeak(n)` tells whether reader n
// is running and reachable now, and is asked lazily, in detection order, so a
// reader found early spares the probes of the later ones. Nobody is ever left
// without speech while a voice exists: a chosen reader that cannot speak falls
// back to detection, and detection always ends in the SAPI voice. `sapiForced`
// (sapiEnable) makes automatic detection take the SAPI voice first, even when a
// reader runs. 0 = nobody can speak.
int readerChoose(int chosen, bool sapiForced, const std::function<bool(int)>& canSpeak);

// The library's rate 0..100 (50 = the voice's normal speed) on SAPI's -10..10;
// values outside 0..100 are clamped first.
int sapiRateFromLibrary(int rate);

// Windows-1252 text to UTF-16, as MultiByteToWideChar(1252) does it: the five bytes
// that code page leaves undefined keep their own value.
std::u16string windows1252ToUtf16(const char* text);

// One text to speak, already converted.
struct SpeechRequest {
  std::u16string text;
  bool interrupt = false;
};

// Requests handed from any caller to the speech thread.
struct SpeechQueue {
  std::mutex lock;
  std::deque<SpeechRequest> pending;
};

// Most requests that can wait at once; a flood of texts drops the oldest waiting ones.
constexpr size_t SPEECH_QUEUE_LIMIT = 256;

// Adds a request. An interrupting one drops every request still waiting: it would
// cut them off as soon as they were spoken.
void speechQueuePush(SpeechQueue& queue, SpeechRequest request);
// Takes the oldest request; false when none waits.
bool speechQueuePop(SpeechQueue& queue, SpeechRequest* request);
