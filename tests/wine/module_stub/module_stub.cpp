// A game module for the black-box tests, built twice: with cdecl entry points
// (module_cdecl.dll) and with stdcall ones exported undecorated
// (module_stdcall.dll), the two argument-removal conventions a module may use.
// Queries:
//   "echo <text>"    sends "input 77|<text>|init=<gamenestInit calls>|<callback result of a probe>"
//   "sound <spec>"   plays <spec> through the client's exported playSound@8, then
//                    sends "input 78|played" (or "input 78|no playSound@8")
//   "thread <text>"  sends "input 79|<text>" from a thread of its own
//   "crash"          writes through a null pointer, as a broken module would
//   "trap"           runs an invalid instruction
//   "overflow"       recurses until the thread's stack overflows
#include <windows.h>

#include <cstdio>

#if defined(MODULE_STUB_STDCALL)
#define ENTRY __stdcall
#else
#define ENTRY __cdecl
#endif

namespace {

typedef int(__stdcall* SendCallback)(const char* text);
typedef void(__stdcall* PlayFunction)(const char* spec, int flags);

SendCallback sendCallback = nullptr;
int initCalls = 0;
char threadText[256];

DWORD WINAPI sendFromThread(void*) {
  char line[300];
  std::snprintf(line, sizeof line, "input 79|%s\n", threadText);
  sendCallback(line);
  return 0;
}

// Each call keeps a page of its own live, so the recursion cannot be turned into a loop.
int recurse(volatile char* previous) {
  volatile char page[4096];
  page[0] = previous ? previous[0] + 1 : 1;
  return recurse(page) + page[4095];
}

bool startsWith(const char* text, const char* prefix) {
  while (*prefix)
    if (*text++ != *prefix++) return false;
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) void* ENTRY gamenestInit(void* callback) {
  sendCallback = (SendCallback)callback;
  ++initCalls;
  return callback;
}

extern "C" __declspec(dllexport) int ENTRY gamenestQuery(const char* text) {
  if (!sendCallback) return 0;
  char line[600];
  if (startsWith(text, "echo ")) {
    std::snprintf(line, sizeof line, "input 77|%s|init=%d\n", text + 5, initCalls);
    return sendCallback(line);
  }
  if (startsWith(text, "sound ")) {
    PlayFunction play = (PlayFunction)GetProcAddress(GetModuleHandleA(nullptr), "playSound@8");
    if (play) play(text + 6, 0);
    return sendCallback(play ? "input 78|played\n" : "input 78|no playSound@8\n");
  }
  if (startsWith(text, "thread ")) {
    std::snprintf(threadText, sizeof threadText, "%s", text + 7);
    HANDLE thread = CreateThread(nullptr, 0, sendFromThread, nullptr, 0, nullptr);
    if (!thread) return 0;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return 1;
  }
  if (startsWith(text, "crash")) {
    // The pointer itself is volatile, so the compiler cannot see that it is null
    // and turn the store into a trap.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  if (startsWith(text, "trap")) __builtin_trap();
  if (startsWith(text, "overflow")) return recurse(nullptr);
  return 0;
}
