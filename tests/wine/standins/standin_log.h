// What every screen-reader stand-in of the black-box tests writes: one UTF-8 line
// per call it was asked, appended to %APPDATA%\KorvelanTovra\<file> (the test's
// data folder), so a test reads exactly what the program asked the reader.
//
//   <microseconds since 1970-01-01 UTC> <call>[ <argument>...]
//
// The time is the system clock (GetSystemTimePreciseAsFileTime), the same clock a
// test process on the host reads, so a test can measure from a line it sent to the
// call. Texts are escaped: CR, LF and backslash as \r, \n, \\.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

namespace standin {

inline unsigned long long microsecondsNow() {
  FILETIME now;
  using Precise = void(WINAPI*)(FILETIME*);
  static Precise precise =
      (Precise)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime");
  if (precise) precise(&now);
  else GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01.
  return ticks / 10 - 11644473600ULL * 1000000ULL;
}

inline std::string utf8(const wchar_t* text) {
  std::wstring escaped;
  for (const wchar_t* p = text; p && *p; ++p) {
    if (*p == L'\r') escaped += L"\\r";
    else if (*p == L'\n') escaped += L"\\n";
    else if (*p == L'\\') escaped += L"\\\\";
    else escaped += *p;
  }
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, escaped.c_str(), (int)escaped.size(), nullptr, 0, nullptr, nullptr);
  std::string out((size_t)(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, escaped.c_str(), (int)escaped.size(), out.data(), bytes, nullptr, nullptr);
  return out;
}

// The data folder's path for `name`, or "" when APPDATA is not set.
inline std::wstring dataPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(folder) + L"\\KorvelanTovra\\" + name;
}

// Appends "<time> <call>[ <arguments>][ <text>]". `arguments` is plain ASCII
// (numbers, flags); `text` is escaped and written last, so it may hold blanks.
inline void append(const wchar_t* file, const char* call, const char* arguments, const wchar_t* text) {
  const std::wstring path = dataPath(file);
  if (path.empty()) return;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%llu ", microsecondsNow());
  std::string line = stamp;
  line += call;
  if (arguments && *arguments) {
    line += ' ';
    line += arguments;
  }
  if (text) {
    line += ' ';
    line += utf8(text);
  }
  line += '\n';
  HANDLE out = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, line.data(), (DWORD)line.size(), &written, nullptr);
  CloseHandle(out);
}

// Whether the test has marked this reader as running: the file
// %APPDATA%\KorvelanTovra\<name> exists. Readers whose public interface answers
// "running?" themselves use it; the others are "running" while a window of theirs
// exists, which the test makes with speechprobe.
inline bool markedRunning(const wchar_t* name) {
  const std::wstring path = dataPath(name);
  return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace standin
