// Thin seam for module libraries: LoadLibraryExA, GetProcAddress and the calls into
// a module in modules/library_win.cpp; stand-ins with registered libraries in
// modules/library_native.cpp (controlled through modules/library_native.h).
#pragma once
#include <cstdint>

using ModuleEntry = uintptr_t;

// Loads the library at `path` (a full path in the program's folder), never through
// the system's library search; the executable's own path gives the running
// executable. Null on failure, without any message to the player.
void* moduleLoadLibrary(const char* path);
// The address of an export, or 0.
ModuleEntry moduleFindEntry(void* library, const char* name);
// Calls `entry` with one pointer argument and returns what it leaves in the result
// register; whether the callee or the caller removes the argument does not matter.
int moduleCallEntry(ModuleEntry entry, const void* argument);
