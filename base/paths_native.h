// Control of the native program folder, for unit tests.
#pragma once
#include <string>

// Makes programFolder() return `folder` (with its trailing separator; "" for the
// current folder, the default).
void pathsSetProgramFolder(const std::string& folder);
