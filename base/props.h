// The main window's named properties: one key space shared by the sound cache
// (sound names) and the module table ("<module>" and a module's path). Names
// compare without regard to case and hold at most 255 characters; a longer name is
// never stored. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr size_t PROP_NAME_LIMIT = 255;

// The property's value, 0 when there is none.
uintptr_t windowPropGet(const char* name);
// False when the name cannot be stored (too long, or no window).
bool windowPropSet(const char* name, uintptr_t value);
void windowPropRemove(const char* name);
// Every property with a text name, with its value.
std::vector<std::pair<std::string, uintptr_t>> windowPropList();
