// Native stand-in of the main window's properties: names compared without regard
// to case, at most 255 characters, as window properties behave.
#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "sound/props.h"

namespace {
std::vector<std::pair<std::string, uintptr_t>> props;

std::vector<std::pair<std::string, uintptr_t>>::iterator find(const char* name) {
  return std::find_if(props.begin(), props.end(), [&](const auto& p) { return equalsIgnoringCase(p.first, name); });
}
}  // namespace

uintptr_t windowPropGet(const char* name) {
  if (!name) return 0;
  auto it = find(name);
  return it == props.end() ? 0 : it->second;
}

bool windowPropSet(const char* name, uintptr_t value) {
  if (!name || std::strlen(name) > PROP_NAME_LIMIT) return false;
  auto it = find(name);
  if (it != props.end())
    it->second = value;
  else
    props.emplace_back(name, value);
  return true;
}

void windowPropRemove(const char* name) {
  if (!name) return;
  auto it = find(name);
  if (it != props.end()) props.erase(it);
}

std::vector<std::pair<std::string, uintptr_t>> windowPropList() { return props; }
