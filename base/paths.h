// Paths of the client's own files, and the rules a relative file name from the
// server must follow. Every file the client keeps beside its program (sounds,
// downloads, modules, the installer, documents) is named from the program's
// folder: the current folder is not the client's to keep (a file dialog moves it).
#pragma once
#include <string>

// True when `path` is a relative path that names one file or folder inside the
// folder it is relative to, the same one on every Windows, and no device:
// - not empty, not starting with "/" or "\" (a root, a network share);
// - none of : * ? " < > | (drives and alternate data streams; the others are
//   wildcards that Windows refuses in names);
// - no part ("/" and "\" separate parts; empty parts and "." are allowed) made
//   only of dots and blanks (".." and the names Windows reads as ".."), nor ending
//   with a dot or a blank (Windows drops them, so "x.dll." would be stored and
//   loaded as "x.dll");
// - no part that is a reserved device name: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
//   COM0-COM9, LPT0-LPT9 and COM or LPT with a superscript 1, 2 or 3, in any case,
//   alone or followed by blanks and an extension ("nul .txt", "com3.ogg").
// Control characters are left to the callers: no Windows file name holds them.
bool isSafeRelativePath(const char* path);

// The relative path with "." and empty parts dropped and every separator written
// as "\": "./x.dll", ".\x.dll" and "jeux//./x.dll" become "x.dll" and "jeux\x.dll".
std::string normalizeRelativePath(const char* path);

// The program's folder, ending with its separator ("C:\Jeux\Tovra\"). Platform
// side: base/paths_win.cpp; base/paths_native.cpp gives "" (the current folder)
// unless a test sets another.
const std::string& programFolder();
// `relative` inside the program's folder. The separators of `relative` are kept.
std::string programPath(const std::string& relative);
// The file of the sound `name`: "sounds" + separator + name + ".ogg" in the
// program's folder, or "" (no file: the sound is not found) when that relative
// path is not safe.
std::string soundFilePath(const char* name, char separator);
// What the shell opens for a "browse " or link target: an address with a scheme
// ("http:", "mailto:"; two characters at least before the colon, so that a
// drive letter is no scheme) as it is, anything else as a document of the
// program's folder, by full path with "\" separators. "" stays "".
std::string shellOpenTarget(const char* target);
