// Windows side of the downloads: file times, the replacement of a file in one
// step, named streams, the shell and the main window.
#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <string>

#include "base/shell_win.h"
#include "base/state.h"
#include "download/download.h"

uint64_t fileTimeSeconds(const char* path, int which) {
  // Read from the folder entry rather than through an open handle: a file that is
  // open without sharing (a sound being played, say) still exists and keeps its age.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!path || which < 0 || which > 2 || !GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  const FILETIME& time = which == 0 ? data.ftCreationTime : which == 1 ? data.ftLastAccessTime : data.ftLastWriteTime;
  return fileTimeToUnixSeconds(((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime);
}

void downloadOpenFile(const char* path) {
  // The shell may hand the file to an extension that needs COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  shellOpen(GetForegroundWindow(), path, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

bool downloadReplaceFile(const char* temporary, const char* target) {
  return MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void downloadWriteStream(const char* path, const char* stream, const char* text) {
  // Where the volume keeps no named streams, "x.ogg:Zone.Identifier" is refused
  // (FAT) or, under Wine, becomes a second file of that very name.
  char root[MAX_PATH + 1] = "";
  DWORD flags = 0;
  if (!GetVolumePathNameA(path, root, sizeof root) ||
      !GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      !(flags & FILE_NAMED_STREAMS))
    return;
  const std::string name = std::string(path) + stream;
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, (DWORD)std::strlen(text), &written, nullptr);
  CloseHandle(file);
}

void downloadCloseClient() {
  // Posted: the receiving thread must not wait while the close path asks the
  // player to confirm.
  PostMessageA((HWND)appState.mainWindow, WM_CLOSE, 0, 0);
}
