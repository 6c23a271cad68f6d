// Native side of the downloads: file times from stat, rename for the replacement,
// and recorded stand-ins for named streams, the shell and the main window.
#include <sys/stat.h>

#include <cstdio>

#include "base/recorder.h"
#include "download/download.h"

uint64_t fileTimeSeconds(const char* path, int which) {
  struct stat info {};
  if (!path || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  // No creation time here: the status-change time stands in for it.
  const time_t seconds = which == 0 ? info.st_ctime : which == 1 ? info.st_atime : info.st_mtime;
  return std::max<int64_t>(1, (int64_t)seconds);
}

void downloadOpenFile(const char* path) { recordCall("download open " + recordText(path)); }

bool downloadReplaceFile(const char* temporary, const char* target) { return std::rename(temporary, target) == 0; }

// Recorded under "file": the marks are checked apart from what the player hears.
void downloadWriteStream(const char* path, const char* stream, const char* text) {
  recordCall("file writeStream " + recordText(path) + " " + recordText(stream) + " " + recordText(text));
}

void downloadCloseClient() { recordCall("download closeClient"); }
