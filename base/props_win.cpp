// Window properties of the main window (SetPropA, GetPropA, RemovePropA, EnumPropsExA).
#include <windows.h>

#include <cstring>

#include "base/props.h"
#include "base/state.h"

namespace {
HWND mainWindow() { return static_cast<HWND>(appState.mainWindow); }

using PropList = std::vector<std::pair<std::string, uintptr_t>>;

BOOL CALLBACK collectProp(HWND, LPSTR name, HANDLE data, ULONG_PTR list) {
  // Properties named by an atom number rather than a text belong to the system.
  if (!IS_INTRESOURCE(name)) reinterpret_cast<PropList*>(list)->emplace_back(name, (uintptr_t)data);
  return TRUE;
}
}  // namespace

uintptr_t windowPropGet(const char* name) {
  if (!mainWindow() || !name) return 0;
  return (uintptr_t)GetPropA(mainWindow(), name);
}

bool windowPropSet(const char* name, uintptr_t value) {
  if (!mainWindow() || !name || std::strlen(name) > PROP_NAME_LIMIT) return false;
  return SetPropA(mainWindow(), name, (HANDLE)value) != 0;
}

void windowPropRemove(const char* name) {
  if (mainWindow() && name) RemovePropA(mainWindow(), name);
}

std::vector<std::pair<std::string, uintptr_t>> windowPropList() {
  PropList list;
  if (mainWindow()) EnumPropsExA(mainWindow(), collectProp, (LPARAM)&list);
  return list;
}
