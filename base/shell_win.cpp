#include "base/shell_win.h"

namespace {

using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND, const char*, const char*, const char*, const char*, int);
using SaveFileFunction = BOOL(WINAPI*)(OPENFILENAMEA*);
using InitCommonControlsFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);

}  // namespace

// The plain search where the system does not know the flag (it already skips the
// current folder, which start-up takes out of the search).
HMODULE systemLibrary(const char* library) {
  HMODULE module = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? module : LoadLibraryA(library);
}

void* systemFunction(const char* library, const char* name) {
  HMODULE module = systemLibrary(library);
  return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

bool shellOpen(HWND owner, const char* target, int show) {
  static const auto open = reinterpret_cast<ShellExecuteFunction>(systemFunction("shell32.dll", "ShellExecuteA"));
  // Values above 32 mean success.
  return open && (INT_PTR)open(owner, "open", target, nullptr, nullptr, show) > 32;
}

BOOL saveFileDialog(OPENFILENAMEA* dialog) {
  static const auto save = reinterpret_cast<SaveFileFunction>(systemFunction("comdlg32.dll", "GetSaveFileNameA"));
  return save ? save(dialog) : FALSE;
}

bool commonControlsInit(DWORD classes) {
  static const auto init =
      reinterpret_cast<InitCommonControlsFunction>(systemFunction("comctl32.dll", "InitCommonControlsEx"));
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof controls;
  controls.dwICC = classes;
  return init && init(&controls);
}
