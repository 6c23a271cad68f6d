// Stand-in for the Dolphin access DLL (dolapi32.dll) of SuperNova and the other
// Dolphin readers: the three exports our program uses, recording to dolphin.log
// (standin_log.h):
//   "DolAccess_Command <action> <bytes> <text>"   text as the reader would take it:
//                                                 the characters within <bytes>, up
//                                                 to the first NUL
//   "DolAccess_Action <action>"
// GetSystem answers that a Dolphin reader runs while the test has marked it running
// (dolphin.running in the data folder); it is not recorded, since our program may
// ask it before every text.
#include "standin_log.h"

#include <string>

namespace {

// Any non-zero system number means "a Dolphin reader is active".
constexpr int SYSTEM_RUNNING = 1;

}  // namespace

extern "C" {

__declspec(dllexport) int __stdcall DolAccess_Command(const wchar_t* text, int bytes, int action) {
  // The byte count is recorded and applied: a count that cuts the text short shows
  // in the recorded text as it would in the reader's speech.
  std::wstring taken;
  if (text && bytes > 0) {
    const size_t limit = (size_t)bytes / sizeof(wchar_t);
    for (size_t i = 0; i < limit && text[i]; ++i) taken += text[i];
  }
  char arguments[32];
  std::snprintf(arguments, sizeof arguments, "%d %d", action, bytes);
  standin::append(L"dolphin.log", "DolAccess_Command", arguments, taken.c_str());
  return 0;
}

__declspec(dllexport) int __stdcall DolAccess_Action(int action) {
  char arguments[16];
  std::snprintf(arguments, sizeof arguments, "%d", action);
  standin::append(L"dolphin.log", "DolAccess_Action", arguments, nullptr);
  return 0;
}

__declspec(dllexport) int __stdcall DolAccess_GetSystem() {
  return standin::markedRunning(L"dolphin.running") ? SYSTEM_RUNNING : 0;
}

}  // extern "C"
