// Native stand-in of the main window's properties: names compared without regard
// to case, at most 255 characters, as window properties behave; listed in the order
// they were first set. Indexed, so that the cache's bound can be exercised in full.
#include <cstring>
#include <list>
#include <unordered_map>

#include "base/props.h"

namespace {
std::list<std::pair<std::string, uintptr_t>> props;
std::unordered_map<std::string, std::list<std::pair<std::string, uintptr_t>>::iterator> byName;

std::string foldedName(const char* name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return key;
}
}  // namespace

uintptr_t windowPropGet(const char* name) {
  if (!name) return 0;
  auto found = byName.find(foldedName(name));
  return found == byName.end() ? 0 : found->second->second;
}

bool windowPropSet(const char* name, uintptr_t value) {
  if (!name || std::strlen(name) > PROP_NAME_LIMIT) return false;
  std::string key = foldedName(name);
  auto found = byName.find(key);
  if (found != byName.end()) {
    found->second->second = value;
  } else {
    props.emplace_back(name, value);
    byName.emplace(key, std::prev(props.end()));
  }
  return true;
}

void windowPropRemove(const char* name) {
  if (!name) return;
  auto found = byName.find(foldedName(name));
  if (found == byName.end()) return;
  props.erase(found->second);
  byName.erase(found);
}

std::vector<std::pair<std::string, uintptr_t>> windowPropList() { return {props.begin(), props.end()}; }
