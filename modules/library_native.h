// Controls of the native module-library stand-ins, for unit tests: libraries are
// registered by file name with their two entry points (either may be 0) instead of
// being loaded from disk.
#pragma once
#include <cstdint>
#include <string>

// Registers a library that moduleLoadLibrary finds by this name (without regard to
// case, as Windows file names).
void fakeModuleRegister(const std::string& fileName, uintptr_t init, uintptr_t query);
// How often moduleLoadLibrary was asked for this name.
int fakeModuleLoadCount(const std::string& fileName);
// Forgets the libraries, the counts and the module table.
void fakeModuleReset();
