// Stand-in for System Access's API DLL (SAAPI32.dll): the four exports our program
// uses, recording to systemaccess.log (standin_log.h): "SA_SayW <text>",
// "SA_BrlShowTextW <text>", "SA_StopAudio". SA_IsRunning answers TRUE while the test
// has marked System Access running (systemaccess.running in the data folder); it is
// not recorded, since our program may ask it before every text.
#include "standin_log.h"

extern "C" {

__declspec(dllexport) BOOL __stdcall SA_SayW(const wchar_t* text) {
  standin::append(L"systemaccess.log", "SA_SayW", nullptr, text);
  return TRUE;
}

__declspec(dllexport) BOOL __stdcall SA_BrlShowTextW(const wchar_t* text) {
  standin::append(L"systemaccess.log", "SA_BrlShowTextW", nullptr, text);
  return TRUE;
}

__declspec(dllexport) BOOL __stdcall SA_StopAudio() {
  standin::append(L"systemaccess.log", "SA_StopAudio", nullptr, nullptr);
  return TRUE;
}

__declspec(dllexport) BOOL __stdcall SA_IsRunning() {
  return standin::markedRunning(L"systemaccess.running") ? TRUE : FALSE;
}

}  // extern "C"
