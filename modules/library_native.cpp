// Native stand-ins for module libraries: a registry of libraries that tests fill,
// and the module table as a map whose keys ignore case like window properties.
#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "base/props.h"
#include "modules/library.h"
#include "modules/library_native.h"
#include "modules/modules.h"

namespace {

struct FakeLibrary {
  uintptr_t init = 0;
  uintptr_t query = 0;
  int loads = 0;
};

// Like Windows file names: without regard to case, "/" and "\" alike.
std::string lowerCase(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = c == '/' ? '\\' : (char)std::tolower((unsigned char)c);
  return lower;
}

// Never destroyed: a module worker started by a test still reads them while the
// test program runs the destructors of globals at its exit.
std::mutex& fakeLock = *new std::mutex;
std::map<std::string, FakeLibrary>& libraries = *new std::map<std::string, FakeLibrary>;
std::map<std::string, int>& loadCounts = *new std::map<std::string, int>;

}  // namespace

void fakeModuleRegister(const std::string& fileName, uintptr_t init, uintptr_t query) {
  std::lock_guard<std::mutex> guard(fakeLock);
  FakeLibrary& library = libraries[lowerCase(fileName)];
  library.init = init;
  library.query = query;
}

int fakeModuleLoadCount(const std::string& fileName) {
  std::lock_guard<std::mutex> guard(fakeLock);
  auto found = loadCounts.find(lowerCase(fileName));
  return found == loadCounts.end() ? 0 : found->second;
}

void fakeModuleReset() {
  std::lock_guard<std::mutex> guard(fakeLock);
  libraries.clear();
  loadCounts.clear();
  for (const auto& [name, value] : windowPropList())
    if (name.rfind(moduleKeyPrefix, 0) == 0) windowPropRemove(name.c_str());
}

void* moduleLoadLibrary(const char* fileName) {
  std::lock_guard<std::mutex> guard(fakeLock);
  const std::string key = lowerCase(fileName);
  ++loadCounts[key];
  auto found = libraries.find(key);
  return found == libraries.end() ? nullptr : &found->second;
}

ModuleEntry moduleFindEntry(void* library, const char* name) {
  std::lock_guard<std::mutex> guard(fakeLock);
  const FakeLibrary* fake = static_cast<const FakeLibrary*>(library);
  if (std::string(name) == "gamenestInit") return fake->init;
  if (std::string(name) == "gamenestQuery") return fake->query;
  return 0;
}

int moduleCallEntry(ModuleEntry entry, const void* argument) {
  return reinterpret_cast<int (*)(const void*)>(entry)(argument);
}

