// Screen-reader backend of the shipped program, limited for now to one reader,
// "SAPI5": every text is spoken by a SAPI 5 voice. The voice lives on a thread of
// its own with COM initialised, so callers on any thread only queue requests.
// Voices that do not implement an operation (E_NOTIMPL) are tolerated: the request
// is simply lost.
#include <windows.h>
#include <sapi.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "speech/screenreader.h"

namespace {

struct SpeechRequest {
  bool isRate = false;
  std::wstring text;
  bool interrupt = false;
  int rate = 0;
};

// Never destroyed: the speech thread may still wait on it while the process ends.
struct SpeechQueue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<SpeechRequest> requests;
};
SpeechQueue* queue = nullptr;
std::once_flag started;

std::atomic<int> sapiOn{0};
std::atomic<int> rate{50};
std::atomic<int> currentReader{0};
const char* const readerName = "SAPI5";

void speechThread() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ISpVoice* voice = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(SpVoice), nullptr, CLSCTX_ALL, __uuidof(ISpVoice), (void**)&voice)))
    voice = nullptr;
  for (;;) {
    SpeechRequest request;
    {
      std::unique_lock<std::mutex> guard(queue->lock);
      queue->wake.wait(guard, [] { return !queue->requests.empty(); });
      request = std::move(queue->requests.front());
      queue->requests.pop_front();
    }
    if (!voice) continue;
    if (request.isRate) {
      voice->SetRate(request.rate);
    } else {
      DWORD flags = SPF_ASYNC | SPF_IS_NOT_XML;
      if (request.interrupt) flags |= SPF_PURGEBEFORESPEAK;
      voice->Speak(request.text.c_str(), flags, nullptr);
    }
  }
}

void enqueue(SpeechRequest request) {
  std::call_once(started, [] {
    queue = new SpeechQueue;
    std::thread(speechThread).detach();
  });
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->requests.push_back(std::move(request));
  }
  queue->wake.notify_one();
}

std::wstring fromWindows1252(const char* text) {
  const int length = MultiByteToWideChar(1252, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide((size_t)length, L'\0');
  MultiByteToWideChar(1252, 0, text, -1, wide.data(), length);
  wide.resize((size_t)length - 1);
  return wide;
}

}  // namespace

void sayStringA(const char* text, int interrupt) {
  if (!text) return;
  SpeechRequest request;
  request.text = fromWindows1252(text);
  request.interrupt = interrupt != 0;
  enqueue(std::move(request));
}

void sapiEnable(int enable) { sapiOn = enable ? 1 : 0; }
int sapiIsEnabled() { return sapiOn; }
int sapiGetRate() { return rate; }

void sapiSetRate(int newRate) {
  if (newRate < 0) newRate = 0;
  if (newRate > 100) newRate = 100;
  rate = newRate;
  // The library's 0..100 onto SAPI's -10..10, 50 being the voice's normal speed.
  SpeechRequest request;
  request.isRate = true;
  request.rate = newRate / 5 - 10;
  enqueue(std::move(request));
}

int getSupportedScreenReadersCount() { return 1; }

const char* getScreenReaderNameA(int number) { return number == 1 ? readerName : ""; }

int getCurrentScreenReader() { return currentReader; }

void setCurrentScreenReader(int number) { currentReader = (number == 1) ? 1 : 0; }

void setCurrentScreenReaderNameA(const char* name) {
  if (name && std::string(name) == readerName) currentReader = 1;
}
