// Module libraries on Windows: loading by full path, exports by name, the calls
// into module code, and the module table in the main window's properties.
#include <windows.h>

#include "base/state.h"
#include "base/ui.h"
#include "modules/library.h"

void* moduleLoadLibrary(const char* path) {
  // The executable is a module of its own; asked for by its file name it is the
  // image already running, never a second copy mapped from the disk.
  char executable[MAX_PATH + 1] = "";
  const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
  if (length > 0 && length < MAX_PATH && lstrcmpiA(executable, path) == 0) return GetModuleHandleA(nullptr);
  // A library that is found but whose dependencies are missing would otherwise
  // make the system show an error box; a failed load must stay silent.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  // With a full path, the altered search looks for the library's own
  // dependencies in its folder first, not in the current folder.
  HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  SetThreadErrorMode(previousMode, nullptr);
  return library;
}

ModuleEntry moduleFindEntry(void* library, const char* name) {
  return (ModuleEntry)GetProcAddress((HMODULE)library, name);
}

// Modules export their entry points with either argument-removal convention:
// cdecl leaves the argument on the stack, stdcall removes it. ESP is kept in ESI,
// which every callee preserves, and put back after the call, so both leave the
// stack as it was. Only register operands: a memory operand addressed through ESP
// would be off by four after the push.
__attribute__((noinline)) int moduleCallEntry(ModuleEntry entry, const void* argument) {
  int result;
  __asm__ __volatile__(
      "movl %%esp, %%esi\n\t"
      "pushl %[argument]\n\t"
      "call *%[entry]\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result)
      : [entry] "r"(entry), [argument] "r"(argument)
      : "esi", "ecx", "edx", "memory", "cc");
  return result;
}

