/*
 * Checks and builds relative paths for the files kept beside the program. isSafeRelativePath cuts
 * a path at either separator and tests each part in turn, while normalizeRelativePath walks it the
 * same way but drops empty and "." parts and joins the rest with "\". soundFilePath and
 * shellOpenTarget build their results with programPath, which is the program's folder followed by
 * the relative text. soundFilePath gives "" when its relative path fails the safety check.
 */
#include "base/paths.h"

#include <cstring>
#include <string_view>

#include "base/text.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// An empty part also passes this test, but isSafePart accepts the empty part before it gets here.
bool isDotsAndBlanks(std::string_view part) {
  for (char c : part)
    if (c != '.' && c != ' ') return false;
  return true;
}

// Windows reads these names as devices whatever the folder and the extension:
// "sounds\com3.ogg" opens the serial port.
bool isReservedDeviceName(std::string_view part) {
  // Only the text before the first dot counts, with trailing blanks trimmed: "com3 .ogg" gives
  // "com3", while "console.txt" gives "console", which matches none of the names.
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static const char* const names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* name : names)
    if (equalsIgnoringCase(base, name)) return true;
  if (base.size() != 4) return false;
  if (!equalsIgnoringCase(base.substr(0, 3), "COM") && !equalsIgnoringCase(base.substr(0, 3), "LPT")) return false;
  const unsigned char digit = (unsigned char)base[3];
  // Windows-1252 superscripts one, two and three.
  return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool isSafePart(std::string_view part) {
  if (part.empty() || part == ".") return true;
  if (isDotsAndBlanks(part)) return false;
  if (part.back() == '.' || part.back() == ' ') return false;
  return !isReservedDeviceName(part);
}

}  // namespace

bool isSafeRelativePath(const char* path) {
  if (!path || !*path || isSeparator(path[0])) return false;
  if (std::strpbrk(path, ":*?\"<>|")) return false;
  const char* part = path;
  // The scan stops on each separator and on the terminator, so the last part is checked too: "a/b"
  // checks "a", then "b", then returns.
  for (const char* p = path;; ++p) {
    if (isSeparator(*p) || *p == '\0') {
      if (!isSafePart(std::string_view(part, (size_t)(p - part)))) return false;
      if (*p == '\0') return true;
      part = p + 1;
    }
  }
}

std::string normalizeRelativePath(const char* path) {
  std::string normal;
  const char* part = orEmpty(path);
  for (const char* p = part;; ++p) {
    if (isSeparator(*p) || *p == '\0') {
      const std::string_view piece(part, (size_t)(p - part));
      if (!piece.empty() && piece != ".") {
        if (!normal.empty()) normal += '\\';
        normal += piece;
      }
      if (*p == '\0') return normal;
      part = p + 1;
    }
  }
}

std::string programPath(const std::string& relative) { return programFolder() + relative; }

std::string soundFilePath(const char* name, char separator) {
  std::string relative = std::string("sounds") + separator + orEmpty(name) + ".ogg";
  if (!isSafeRelativePath(relative.c_str())) return "";
  return programPath(relative);
}

std::string shellOpenTarget(const char* target) {
  target = orEmpty(target);
  // Nothing to open stays nothing, not the program's folder.
  if (!*target) return "";
  const char* colon = std::strchr(target, ':');
  // For "C:\x" the distance is 1, so a single drive letter never counts as a scheme.
  if (colon && colon - target >= 2) {
    bool scheme = true;
    for (const char* p = target; p < colon; ++p) {
      const char c = *p;
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      // A scheme must start with a letter; after that, digits, "+", "-" and "." are also allowed.
      if (!letter && !(p > target && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) scheme = false;
    }
    if (scheme) return target;
  }
  std::string document = target;
  for (char& c : document)
    if (c == '/') c = '\\';
  return programPath(document);
}
