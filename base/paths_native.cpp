// Native program folder: the current folder unless a test names another, so that
// the unit tests, which run in folders of their own, keep relative names.
#include "base/paths.h"
#include "base/paths_native.h"

namespace {
std::string& folderOfTests() {
  static std::string folder;
  return folder;
}
}  // namespace

void pathsSetProgramFolder(const std::string& folder) { folderOfTests() = folder; }

const std::string& programFolder() { return folderOfTests(); }
