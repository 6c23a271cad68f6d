// Stand-in for NVDA's controller client DLL (nvdaControllerClient.dll): the same
// four exports, recording to nvda.log (standin_log.h): "speakText <text>",
// "brailleMessage <text>", "cancelSpeech". It always answers that NVDA runs, as
// readers imitating NVDA do: whether our library believes it is then up to its
// check of NVDA's window.
#include "standin_log.h"

extern "C" {

__declspec(dllexport) unsigned long __stdcall nvdaController_testIfRunning() { return 0; }

__declspec(dllexport) unsigned long __stdcall nvdaController_speakText(const wchar_t* text) {
  standin::append(L"nvda.log", "speakText", nullptr, text);
  return 0;
}

__declspec(dllexport) unsigned long __stdcall nvdaController_cancelSpeech() {
  standin::append(L"nvda.log", "cancelSpeech", nullptr, nullptr);
  return 0;
}

__declspec(dllexport) unsigned long __stdcall nvdaController_brailleMessage(const wchar_t* text) {
  standin::append(L"nvda.log", "brailleMessage", nullptr, text);
  return 0;
}

}  // extern "C"
