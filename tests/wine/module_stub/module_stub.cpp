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
//   "ui trap", "ui overflow"
//                    the same faults on the thread of the client's main window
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

const UINT TRAP_MESSAGE = WM_APP + 77;
WNDPROC clientWindowProc = nullptr;

LRESULT CALLBACK trappingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == TRAP_MESSAGE && wParam == 0) __builtin_trap();
  if (message == TRAP_MESSAGE) return recurse(nullptr);
  return CallWindowProcA(clientWindowProc, window, message, wParam, lParam);
}

// The client's main window: the top-level window of class "ZOZClient1" in this process.
BOOL CALLBACK findClientWindow(HWND window, LPARAM found) {
  char name[32] = "";
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || !GetClassNameA(window, name, sizeof name) ||
      lstrcmpA(name, "ZOZClient1") != 0)
    return TRUE;
  *(HWND*)found = window;
  return FALSE;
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
  if (startsWith(text, "ui ")) {
    HWND window = nullptr;
    EnumWindows(findClientWindow, (LPARAM)&window);
    if (!window) return sendCallback("input 80|no client window\n");
    clientWindowProc = (WNDPROC)SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)trappingWindowProc);
    return PostMessageA(window, TRAP_MESSAGE, startsWith(text + 3, "trap") ? 0 : 1, 0);
  }
  return 0;
}
