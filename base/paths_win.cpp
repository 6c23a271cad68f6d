// The program's folder on Windows, from the executable's own path.
#include <windows.h>

#include <vector>

#include "base/paths.h"

namespace {

std::string executableFolder() {
  // A folder deeper than MAX_PATH gets a longer buffer rather than a cut path.
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), (DWORD)buffer.size());
    if (length == 0) return "";
    if (length < buffer.size() - 1 || buffer.size() >= 32768) {
      std::string path(buffer.data(), length);
      const size_t slash = path.find_last_of("\\/");
      return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

// Computed once: the executable does not move while it runs.
const std::string& programFolder() {
  static const std::string folder = executableFolder();
  return folder;
}
