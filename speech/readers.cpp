/*
 * Holds the portable core of the screen-reader library: the reader name table and lookup, the
 * choice of the reader for each text, the SAPI rate mapping, the Windows-1252 to UTF-16
 * conversion, and the bounded request queue that callers push into and the speech thread pops from
 * under one mutex.
 */
#include "speech/readers.h"

#include <utility>

namespace {
// Entry number-1 belongs to reader number, in the order of the READER_ constants;
// readerNumberByName matches against these same strings, so changing one changes which names are
// accepted.
const char* const readerNames[READER_COUNT] = {
    "NVDA", "JAWS", "ZoomText", "SuperNova", "System Access", "UI Automation", "SAPI5"};

// Code points of bytes 0x80..0x9F in Windows-1252; the undefined ones map to themselves.
const char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only A..Z are folded; every other byte, high bytes included, must match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }
}  // namespace

const char* readerName(int number) {
  // Rejects 0 (READER_AUTO) and out-of-range numbers before indexing the table.
  if (number < 1 || number > READER_COUNT) return "";
  return readerNames[number - 1];
}

// Compares with case folded until either string ends; a match needs both to end at the same index,
// so "sapi5" gives 7 while "SAPI" or "SAPI55" gives 0.
int readerNumberByName(const char* name) {
  if (!name) return 0;
  for (int number = 1; number <= READER_COUNT; ++number) {
    const char* known = readerNames[number - 1];
    size_t i = 0;
    while (known[i] && name[i] && lowerAscii(known[i]) == lowerAscii(name[i])) ++i;
    if (!known[i] && !name[i]) return number;
  }
  return 0;
}

// Each reader is probed at most once. Example: chosen 2 cannot speak, so the loop tries 1, 3, 4,
// 5, 6 (skipping 2 and 7) and SAPI is tried last; with chosen 0 and sapiForced, SAPI is tried
// first. sapiForced is ignored when a valid reader was chosen.
int readerChoose(int chosen, bool sapiForced, const std::function<bool(int)>& canSpeak) {
  const bool valid = chosen >= 1 && chosen <= READER_COUNT;
  if (valid && canSpeak(chosen)) return chosen;
  // Marks SAPI as already probed, so a chosen SAPI that failed is not asked again at the end.
  bool sapiAsked = chosen == READER_SAPI;
  if (!valid && sapiForced) {
    if (canSpeak(READER_SAPI)) return READER_SAPI;
    sapiAsked = true;
  }
  for (int number = 1; number <= READER_COUNT; ++number)
    if (number != chosen && number != READER_SAPI && canSpeak(number)) return number;
  if (!sapiAsked && canSpeak(READER_SAPI)) return READER_SAPI;
  return 0;
}

// Integer division maps the range in steps of five: 50 gives 0, 100 gives 10, 0 gives -10, 37
// gives 7-10 = -3.
int sapiRateFromLibrary(int rate) {
  if (rate < 0) rate = 0;
  if (rate > 100) rate = 100;
  return rate / 5 - 10;
}

std::u16string windows1252ToUtf16(const char* text) {
  std::u16string wide;
  if (!text) return wide;
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    // Only bytes 0x80..0x9F differ from their code point, so they are looked up at index
    // byte-0x80; every other byte, up to NUL, is widened as it is.
    if (*p >= 0x80 && *p <= 0x9F) wide += windows1252High[*p - 0x80];
    else wide += (char16_t)*p;
  }
  return wide;
}

void speechQueuePush(SpeechQueue& queue, SpeechRequest request) {
  std::lock_guard<std::mutex> guard(queue.lock);
  // Once the queue has been cleared, the size limit cannot be reached on this call.
  if (request.interrupt) queue.pending.clear();
  if (queue.pending.size() >= SPEECH_QUEUE_LIMIT) {
    // The cut-off that the dropped request asked for still applies to what follows.
    const bool droppedInterrupt = queue.pending.front().interrupt;
    queue.pending.pop_front();
    // With 256 waiting and a non-interrupting push, the oldest is dropped; if it carried
    // interrupt, the new front inherits it, so the cut-off still happens before the survivors
    // speak.
    if (droppedInterrupt) (queue.pending.empty() ? request : queue.pending.front()).interrupt = true;
  }
  queue.pending.push_back(std::move(request));
}

// The request is moved out under the lock, so the caller speaks it without holding the mutex.
bool speechQueuePop(SpeechQueue& queue, SpeechRequest* request) {
  std::lock_guard<std::mutex> guard(queue.lock);
  if (queue.pending.empty()) return false;
  *request = std::move(queue.pending.front());
  queue.pending.pop_front();
  return true;
}
