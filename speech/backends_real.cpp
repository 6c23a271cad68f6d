#include "speech/backends_real.h"

#include <windows.h>
#include <oleauto.h>
#include <sapi.h>

#include <cstdio>
#include <cstring>

#include "base/shell_win.h"
#include "speech/nvda_rpc.h"
#include "speech/readers.h"

namespace {

// ---- helpers

// OLE Automation's strings and variants, for the readers reached through IDispatch
// and UI Automation only: oleaut32 is loaded when one of them is first asked, not
// at start-up. Speech thread only.
struct OleAutomation {
  BSTR(WINAPI* allocString)(const OLECHAR*) = nullptr;
  BSTR(WINAPI* allocStringLen)(const OLECHAR*, UINT) = nullptr;
  void(WINAPI* freeString)(BSTR) = nullptr;
  void(WINAPI* variantInit)(VARIANTARG*) = nullptr;
  HRESULT(WINAPI* variantClear)(VARIANTARG*) = nullptr;
};

// Null when oleaut32 or one of the functions is missing.
const OleAutomation* oleAutomation() {
  static const OleAutomation* loaded = [] () -> const OleAutomation* {
    HMODULE module = systemLibrary("oleaut32.dll");
    if (!module) return nullptr;
    static OleAutomation functions;
    functions.allocString = (decltype(functions.allocString))GetProcAddress(module, "SysAllocString");
    functions.allocStringLen = (decltype(functions.allocStringLen))GetProcAddress(module, "SysAllocStringLen");
    functions.freeString = (decltype(functions.freeString))GetProcAddress(module, "SysFreeString");
    functions.variantInit = (decltype(functions.variantInit))GetProcAddress(module, "VariantInit");
    functions.variantClear = (decltype(functions.variantClear))GetProcAddress(module, "VariantClear");
    const bool complete = functions.allocString && functions.allocStringLen && functions.freeString &&
                          functions.variantInit && functions.variantClear;
    return complete ? &functions : nullptr;
  }();
  return loaded;
}

std::wstring programFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring folder(path, length);
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

// Only the program's own folder is searched: a reader's client DLL found on the
// search path could be anybody's.
HMODULE loadBesideProgram(const wchar_t* const* names) {
  const std::wstring folder = programFolder();
  if (folder.empty()) return nullptr;
  for (const wchar_t* const* name = names; *name; ++name) {
    HMODULE module = LoadLibraryW((folder + *name).c_str());
    if (module) return module;
  }
  return nullptr;
}

// An export under its plain name or, for DLLs built without --kill-at, its
// stdcall-decorated one.
template <typename Function>
Function exportOf(HMODULE module, const char* name, int argumentBytes) {
  if (!module) return nullptr;
  FARPROC address = GetProcAddress(module, name);
  if (!address) {
    char decorated[96];
    std::snprintf(decorated, sizeof decorated, "%s@%d", name, argumentBytes);
    address = GetProcAddress(module, decorated);
  }
  return (Function)(void*)address;
}

bool isOwnWindow(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

// ---- late binding through IDispatch (no vendor header or type library needed)

IDispatch* createByProgId(const wchar_t* progId) {
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(progId, &clsid))) return nullptr;
  IDispatch* object = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                              (void**)&object)))
    return nullptr;
  return object;
}

// Calls a method or reads a property; `arguments` are in the caller's order.
bool dispatchInvoke(IDispatch* object, const wchar_t* name, WORD kind, VARIANT* arguments, UINT count,
                    VARIANT* result) {
  if (!object) return false;
  DISPID id;
  LPOLESTR names[1] = {(LPOLESTR)name};
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return false;
  // IDispatch takes its arguments last first.
  VARIANT reversed[4];
  if (count > 4) return false;
  for (UINT i = 0; i < count; ++i) reversed[i] = arguments[count - 1 - i];
  DISPPARAMS parameters = {count ? reversed : nullptr, nullptr, count, 0};
  return SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &parameters, result, nullptr,
                                  nullptr));
}

bool dispatchSay(IDispatch* object, const wchar_t* method, const std::wstring& text, bool withFlag,
                 bool flag) {
  const OleAutomation* ole = oleAutomation();
  if (!ole) return false;
  VARIANT arguments[2];
  ole->variantInit(&arguments[0]);
  ole->variantInit(&arguments[1]);
  arguments[0].vt = VT_BSTR;
  arguments[0].bstrVal = ole->allocStringLen(text.data(), (UINT)text.size());
  arguments[1].vt = VT_BOOL;
  arguments[1].boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  VARIANT result;
  ole->variantInit(&result);
  const bool done = dispatchInvoke(object, method, DISPATCH_METHOD, arguments, withFlag ? 2 : 1, &result);
  ole->variantClear(&result);
  ole->variantClear(&arguments[0]);
  return done;
}

bool dispatchCallNoArguments(IDispatch* object, const wchar_t* method) {
  const OleAutomation* ole = oleAutomation();
  if (!ole) return false;
  VARIANT result;
  ole->variantInit(&result);
  const bool done = dispatchInvoke(object, method, DISPATCH_METHOD, nullptr, 0, &result);
  ole->variantClear(&result);
  return done;
}

IDispatch* dispatchGetObject(IDispatch* object, const wchar_t* property) {
  const OleAutomation* ole = oleAutomation();
  if (!ole) return nullptr;
  VARIANT result;
  ole->variantInit(&result);
  if (!dispatchInvoke(object, property, DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr, 0, &result))
    return nullptr;
  IDispatch* value = nullptr;
  if (result.vt == VT_DISPATCH && result.pdispVal) {
    value = result.pdispVal;
    value->AddRef();
  }
  ole->variantClear(&result);
  return value;
}

// ---- NVDA: its controller client DLL when one is shipped beside the program, else
// NVDA's controller interface over local RPC (speech/nvda_rpc.h), the interface that
// DLL itself calls

struct Nvda {
  HMODULE module = nullptr;
  unsigned long(WINAPI* testIfRunning)() = nullptr;
  unsigned long(WINAPI* speakText)(const wchar_t*) = nullptr;
  unsigned long(WINAPI* cancelSpeech)() = nullptr;
  unsigned long(WINAPI* brailleMessage)(const wchar_t*) = nullptr;
} nvda;

// Other readers answer the controller client's "running?" too; NVDA itself keeps
// a hidden top-level wxWidgets window titled "NVDA".
bool nvdaWindowPresent() {
  HWND window = nullptr;
  while ((window = FindWindowExA(nullptr, window, nullptr, "NVDA")) != nullptr) {
    char windowClass[64] = "";
    GetClassNameA(window, windowClass, sizeof windowClass);
    if (std::strncmp(windowClass, "wxWindow", 8) == 0 && !isOwnWindow(window)) return true;
  }
  return false;
}

void nvdaLoad() {
  static const wchar_t* const names[] = {L"nvdaControllerClient.dll", L"nvdaControllerClient32.dll",
                                         nullptr};
  nvda.module = loadBesideProgram(names);
  using Test = decltype(nvda.testIfRunning);
  using Say = decltype(nvda.speakText);
  nvda.testIfRunning = exportOf<Test>(nvda.module, "nvdaController_testIfRunning", 0);
  nvda.speakText = exportOf<Say>(nvda.module, "nvdaController_speakText", 4);
  nvda.cancelSpeech = exportOf<Test>(nvda.module, "nvdaController_cancelSpeech", 0);
  nvda.brailleMessage = exportOf<Say>(nvda.module, "nvdaController_brailleMessage", 4);
}

bool nvdaDllLoaded() { return nvda.testIfRunning && nvda.speakText; }

// The window comes first: without it no RPC call is made, so a player without NVDA
// pays for no binding and no failed call before each text.
bool nvdaCanSpeak(bool) {
  if (!nvdaWindowPresent()) return false;
  return nvdaDllLoaded() ? nvda.testIfRunning() == 0 : nvdaRpcTestIfRunning();
}

void nvdaSilence() {
  if (!nvdaDllLoaded()) nvdaRpcCancelSpeech();
  else if (nvda.cancelSpeech) nvda.cancelSpeech();
}

void nvdaSpeak(const std::wstring& text, bool interrupt) {
  if (interrupt) nvdaSilence();
  if (nvdaDllLoaded()) nvda.speakText(text.c_str());
  else nvdaRpcSpeakText(text.c_str());
}

void nvdaBraille(const std::wstring& text) {
  if (!nvdaDllLoaded()) nvdaRpcBrailleMessage(text.c_str());
  else if (nvda.brailleMessage) nvda.brailleMessage(text.c_str());
}

// ---- JAWS: its automation object, made only while JAWS runs

IDispatch* jaws = nullptr;

// An object kept from a JAWS that has quit would answer for the old process only:
// it is let go with the window, and made again when JAWS is back.
void releaseObject(IDispatch** object) {
  if (*object) (*object)->Release();
  *object = nullptr;
}

bool jawsCanSpeak(bool) {
  if (!FindWindowA("JFWUI2", nullptr)) {
    releaseObject(&jaws);
    return false;
  }
  if (!oleAutomation()) return false;
  if (!jaws) jaws = createByProgId(L"FreedomSci.JawsApi");
  return jaws != nullptr;
}

// SayString's flush flag cuts off what JAWS is saying.
void jawsSpeak(const std::wstring& text, bool interrupt) { dispatchSay(jaws, L"SayString", text, true, interrupt); }

void jawsSilence() { dispatchCallNoArguments(jaws, L"StopSpeech"); }

// ---- ZoomText: its automation object; the speech processor's window tells it runs

IDispatch* zoomTextVoice = nullptr;

bool zoomTextCanSpeak(bool) {
  if (!FindWindowA("ZXSPEECHWNDCLASS", "ZoomText Speech Processor")) {
    releaseObject(&zoomTextVoice);
    return false;
  }
  if (!oleAutomation()) return false;
  if (!zoomTextVoice) {
    IDispatch* api = createByProgId(L"ZoomText.ZoomTextApi");
    IDispatch* speech = dispatchGetObject(api, L"Speech");
    zoomTextVoice = dispatchGetObject(speech, L"CurrentVoice");
    if (speech) speech->Release();
    if (api) api->Release();
  }
  return zoomTextVoice != nullptr;
}

void zoomTextSilence() { dispatchCallNoArguments(zoomTextVoice, L"StopSpeaking"); }

void zoomTextSpeak(const std::wstring& text, bool interrupt) {
  if (interrupt) zoomTextSilence();
  dispatchSay(zoomTextVoice, L"Speak", text, false, false);
}

// ---- SuperNova and the other Dolphin readers: the Dolphin access DLL

constexpr int DOLPHIN_SPEAK = 1;
constexpr int DOLPHIN_STOP_SPEECH = 141;

struct Dolphin {
  HMODULE module = nullptr;
  int(WINAPI* command)(const wchar_t*, int, int) = nullptr;
  int(WINAPI* action)(int) = nullptr;
  int(WINAPI* getSystem)() = nullptr;
} dolphin;

void dolphinLoad() {
  static const wchar_t* const names[] = {L"dolapi32.dll", L"dolapi.dll", nullptr};
  dolphin.module = loadBesideProgram(names);
  dolphin.command = exportOf<decltype(dolphin.command)>(dolphin.module, "DolAccess_Command", 12);
  dolphin.action = exportOf<decltype(dolphin.action)>(dolphin.module, "DolAccess_Action", 4);
  dolphin.getSystem = exportOf<decltype(dolphin.getSystem)>(dolphin.module, "DolAccess_GetSystem", 0);
}

bool dolphinCanSpeak(bool) { return dolphin.command && dolphin.getSystem && dolphin.getSystem() != 0; }

void dolphinSilence() {
  if (dolphin.action) dolphin.action(DOLPHIN_STOP_SPEECH);
}

void dolphinSpeak(const std::wstring& text, bool interrupt) {
  if (interrupt) dolphinSilence();
  dolphin.command(text.c_str(), (int)((text.size() + 1) * sizeof(wchar_t)), DOLPHIN_SPEAK);
}

// ---- System Access: its API DLL

struct SystemAccess {
  HMODULE module = nullptr;
  BOOL(WINAPI* say)(const wchar_t*) = nullptr;
  BOOL(WINAPI* braille)(const wchar_t*) = nullptr;
  BOOL(WINAPI* stopAudio)() = nullptr;
  BOOL(WINAPI* isRunning)() = nullptr;
} systemAccess;

void systemAccessLoad() {
  static const wchar_t* const names[] = {L"SAAPI32.dll", nullptr};
  SystemAccess& sa = systemAccess;
  sa.module = loadBesideProgram(names);
  sa.say = exportOf<decltype(sa.say)>(sa.module, "SA_SayW", 4);
  sa.braille = exportOf<decltype(sa.braille)>(sa.module, "SA_BrlShowTextW", 4);
  sa.stopAudio = exportOf<decltype(sa.stopAudio)>(sa.module, "SA_StopAudio", 0);
  sa.isRunning = exportOf<decltype(sa.isRunning)>(sa.module, "SA_IsRunning", 0);
}

bool systemAccessCanSpeak(bool) { return systemAccess.say && systemAccess.isRunning && systemAccess.isRunning(); }

void systemAccessSilence() {
  if (systemAccess.stopAudio) systemAccess.stopAudio();
}

void systemAccessSpeak(const std::wstring& text, bool interrupt) {
  if (interrupt) systemAccessSilence();
  systemAccess.say(text.c_str());
}

void systemAccessBraille(const std::wstring& text) {
  if (systemAccess.braille) systemAccess.braille(text.c_str());
}

// ---- UI Automation notifications, raised on the provider of a small window of ours

// The system header cannot be compiled as C++ and lacks these; the values are the
// documented ones of NotificationKind and NotificationProcessing.
constexpr int NOTIFICATION_KIND_OTHER = 4;
constexpr int NOTIFICATION_IMPORTANT_ALL = 0;
constexpr int NOTIFICATION_IMPORTANT_MOST_RECENT = 1;

struct Uia {
  HMODULE module = nullptr;
  HRESULT(WINAPI* raiseNotification)(IUnknown*, int, int, BSTR, BSTR) = nullptr;
  HRESULT(WINAPI* hostProviderFromHwnd)(HWND, IUnknown**) = nullptr;
  BOOL(WINAPI* clientsAreListening)() = nullptr;
  HWND window = nullptr;
  IUnknown* provider = nullptr;
} uia;

LRESULT CALLBACK uiaWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

void uiaLoad() {
  uia.module = LoadLibraryW(L"UIAutomationCore.dll");
  if (!uia.module) return;
  uia.raiseNotification =
      exportOf<decltype(uia.raiseNotification)>(uia.module, "UiaRaiseNotificationEvent", 20);
  uia.hostProviderFromHwnd =
      exportOf<decltype(uia.hostProviderFromHwnd)>(uia.module, "UiaHostProviderFromHwnd", 8);
  uia.clientsAreListening =
      exportOf<decltype(uia.clientsAreListening)>(uia.module, "UiaClientsAreListening", 0);
  if (!uia.raiseNotification || !uia.hostProviderFromHwnd) return;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = uiaWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"TovraSpeech";
  RegisterClassExW(&windowClass);
  // Made on the speech thread, whose message loop answers the readers' questions.
  uia.window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"TovraSpeech", L"Le Tovra", WS_POPUP,
                               0, 0, 1, 1, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (uia.window && FAILED(uia.hostProviderFromHwnd(uia.window, &uia.provider))) uia.provider = nullptr;
}

bool uiaCanSpeak(bool chosenByPlayer) {
  if (!uia.provider || !oleAutomation()) return false;
  if (uia.clientsAreListening && !uia.clientsAreListening()) return false;
  if (chosenByPlayer) return true;
  // Detection wants a reader: many programs listen to UI Automation without speaking.
  BOOL screenReader = FALSE;
  return SystemParametersInfoW(SPI_GETSCREENREADER, 0, &screenReader, 0) && screenReader;
}

void uiaSpeak(const std::wstring& text, bool interrupt) {
  const OleAutomation* ole = oleAutomation();
  if (!ole) return;
  BSTR message = ole->allocStringLen(text.data(), (UINT)text.size());
  BSTR activity = ole->allocString(L"Tovra");
  uia.raiseNotification(uia.provider, NOTIFICATION_KIND_OTHER,
                        interrupt ? NOTIFICATION_IMPORTANT_MOST_RECENT : NOTIFICATION_IMPORTANT_ALL,
                        message, activity);
  ole->freeString(activity);
  ole->freeString(message);
}

// A notification cannot be withdrawn; the next interrupting one replaces it.
void uiaSilence() {}

// ---- SAPI 5 voice

ISpVoice* voice = nullptr;
bool voiceTried = false;
int sapiRate = 0;

bool sapiCanSpeak(bool) {
  if (!voiceTried) {
    voiceTried = true;
    if (FAILED(CoCreateInstance(__uuidof(SpVoice), nullptr, CLSCTX_ALL, __uuidof(ISpVoice), (void**)&voice)))
      voice = nullptr;
    else
      voice->SetRate(sapiRate);
  }
  return voice != nullptr;
}

void sapiSpeak(const std::wstring& text, bool interrupt) {
  DWORD flags = SPF_ASYNC | SPF_IS_NOT_XML;
  if (interrupt) flags |= SPF_PURGEBEFORESPEAK;
  // Voices that lack Speak (E_NOTIMPL) simply stay silent.
  voice->Speak(text.c_str(), flags, nullptr);
}

void sapiSilence() {
  if (voice) voice->Speak(L"", SPF_ASYNC | SPF_PURGEBEFORESPEAK, nullptr);
}

// ---- the readers, one record each, at their numbers of speech/readers.h

// One reader's operations. `load` runs once at start; `canSpeak` before each text
// (`chosenByPlayer` relaxes what automatic detection asks for); `speak` never
// waits for the speech to end; `braille` is empty for readers that show their
// speech in braille by themselves.
struct ReaderBackend {
  int number;
  void (*load)();
  bool (*canSpeak)(bool chosenByPlayer);
  void (*speak)(const std::wstring& text, bool interrupt);
  void (*silence)();
  void (*braille)(const std::wstring& text);
};

void nothingToLoad() {}

constexpr ReaderBackend readerBackends[] = {
    {READER_NVDA, nvdaLoad, nvdaCanSpeak, nvdaSpeak, nvdaSilence, nvdaBraille},
    {READER_JAWS, nothingToLoad, jawsCanSpeak, jawsSpeak, jawsSilence, nullptr},
    {READER_ZOOMTEXT, nothingToLoad, zoomTextCanSpeak, zoomTextSpeak, zoomTextSilence, nullptr},
    {READER_SUPERNOVA, dolphinLoad, dolphinCanSpeak, dolphinSpeak, dolphinSilence, nullptr},
    {READER_SYSTEM_ACCESS, systemAccessLoad, systemAccessCanSpeak, systemAccessSpeak, systemAccessSilence,
     systemAccessBraille},
    {READER_UIA, uiaLoad, uiaCanSpeak, uiaSpeak, uiaSilence, nullptr},
    {READER_SAPI, nothingToLoad, sapiCanSpeak, sapiSpeak, sapiSilence, nullptr},
};

constexpr bool backendsAtTheirNumbers() {
  int expected = 1;
  for (const ReaderBackend& backend : readerBackends)
    if (backend.number != expected++) return false;
  return expected == READER_COUNT + 1;
}
static_assert(backendsAtTheirNumbers(), "one backend per reader number, in number order");

const ReaderBackend* backendOf(int reader) {
  return reader >= 1 && reader <= READER_COUNT ? &readerBackends[reader - 1] : nullptr;
}

}  // namespace

void backendsStart() {
  for (const ReaderBackend& backend : readerBackends) backend.load();
}

bool backendCanSpeak(int reader, bool chosenByPlayer) {
  const ReaderBackend* backend = backendOf(reader);
  return backend && backend->canSpeak(chosenByPlayer);
}

void backendSpeak(int reader, const std::wstring& text, bool interrupt) {
  const ReaderBackend* backend = backendOf(reader);
  if (!backend) return;
  backend->speak(text, interrupt);
  if (backend->braille) backend->braille(text);
}

void backendSilence(int reader) {
  if (const ReaderBackend* backend = backendOf(reader)) backend->silence();
}

void backendSetSapiRate(int rate) {
  sapiRate = rate;
  if (voice) voice->SetRate(rate);
}
