// Test stand-in for NVDA's controller client DLL (nvdaControllerClient.dll): the
// same four exports, which append what they were asked to
// %APPDATA%\KorvelanTovra\nvda.log, one UTF-8 line per call ("speakText <text>",
// "brailleMessage <text>", "cancelSpeech"; CR, LF and backslash written as \r, \n,
// \\). It always answers that NVDA runs, as readers imitating NVDA do: whether our
// library believes it is then up to its check of NVDA's window.
#include <windows.h>

#include <string>

namespace {

void appendLine(const char* call, const wchar_t* text) {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  std::wstring path = std::wstring(folder) + L"\\KorvelanTovra\\nvda.log";
  std::wstring escaped;
  for (const wchar_t* p = text; p && *p; ++p) {
    if (*p == L'\r') escaped += L"\\r";
    else if (*p == L'\n') escaped += L"\\n";
    else if (*p == L'\\') escaped += L"\\\\";
    else escaped += *p;
  }
  std::string line = call;
  if (text) {
    line += ' ';
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, escaped.c_str(), (int)escaped.size(), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8((size_t)(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
      WideCharToMultiByte(CP_UTF8, 0, escaped.c_str(), (int)escaped.size(), utf8.data(), bytes, nullptr,
                          nullptr);
    line += utf8;
  }
  line += '\n';
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), (DWORD)line.size(), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" {

__declspec(dllexport) unsigned long __stdcall nvdaController_testIfRunning() { return 0; }

__declspec(dllexport) unsigned long __stdcall nvdaController_speakText(const wchar_t* text) {
  appendLine("speakText", text);
  return 0;
}

__declspec(dllexport) unsigned long __stdcall nvdaController_cancelSpeech() {
  appendLine("cancelSpeech", nullptr);
  return 0;
}

__declspec(dllexport) unsigned long __stdcall nvdaController_brailleMessage(const wchar_t* text) {
  appendLine("brailleMessage", text);
  return 0;
}

}  // extern "C"
