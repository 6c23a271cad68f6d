// Stand-ins for the COM interfaces of three readers, in one in-process server
// (comreaders.dll), each recording what it was asked (standin_log.h):
//
//   JAWS      ProgID FreedomSci.JawsApi, late bound through IDispatch
//             jaws.log:     "SayString <flush 0|1> <text>", "StopSpeech"
//   ZoomText  ProgID ZoomText.ZoomTextApi, property Speech, its property CurrentVoice
//             zoomtext.log: "Speak <text>", "StopSpeaking"
//   SAPI 5    ISpVoice, registered over the system's SpVoice class
//             sapi.log:     "Speak <flags in decimal> <text>", "SetRate <n>", "GetRate"
//
// An IDispatch call the object refuses is recorded too, as
// "refused <name> 0x<HRESULT>", so a test sees why a call never arrived.
//
// Registration goes through DllInstall, so that the DLL itself writes the registry
// view its own bitness is looked up in: `regsvr32 /s /n /i:jaws comreaders.dll`
// (also zoomtext, sapi), and the same with /u to take it away. Taking SAPI away puts
// back the SpVoice server that installing it found.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <oleauto.h>
#include <sapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "standin_log.h"

namespace {

HMODULE self = nullptr;
// Objects alive plus IClassFactory::LockServer locks, for DllCanUnloadNow.
LONG serverUsers = 0;

// Fixed identities of the stand-ins; SAPI's is the system's own SpVoice.
const CLSID CLSID_JAWS_STANDIN = {0xf8c1a488, 0xffd8, 0x4be2, {0x99, 0xf5, 0xe3, 0xe0, 0xf2, 0xe1, 0x2a, 0x51}};
const CLSID CLSID_ZOOMTEXT_STANDIN = {0x63da147e, 0x72ac, 0x41db, {0xbb, 0x75, 0x8d, 0x40, 0xf2, 0x12, 0x11, 0xf4}};
const CLSID CLSID_SPVOICE = {0x96749377, 0x3391, 0x11d2, {0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96}};

// ---- what every object of this server shares

// Every object starts with these fields, so one QueryInterface, AddRef and Release
// serve them all. `interfaces` ends with a null pointer.
struct ObjectHead {
  const void* table;
  LONG references;
  const IID* const* interfaces;
};

template <typename Object>
Object* objectNew(const void* table, const IID* const* interfaces) {
  static_assert(std::is_trivially_copyable_v<Object>, "released with free()");
  Object* object = (Object*)std::calloc(1, sizeof(Object));
  if (!object) return nullptr;
  object->head = {table, 1, interfaces};
  InterlockedIncrement(&serverUsers);
  return object;
}

template <typename Interface>
HRESULT STDMETHODCALLTYPE objectQueryInterface(Interface* object, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  ObjectHead* head = (ObjectHead*)object;
  for (const IID* const* known = head->interfaces; *known; ++known) {
    if (IsEqualIID(iid, **known)) {
      InterlockedIncrement(&head->references);
      *out = object;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <typename Interface>
ULONG STDMETHODCALLTYPE objectAddRef(Interface* object) {
  return (ULONG)InterlockedIncrement(&((ObjectHead*)object)->references);
}

template <typename Interface>
ULONG STDMETHODCALLTYPE objectRelease(Interface* object) {
  const LONG left = InterlockedDecrement(&((ObjectHead*)object)->references);
  if (left == 0) {
    std::free(object);
    InterlockedDecrement(&serverUsers);
  }
  return (ULONG)left;
}

// A method of an interface table that no caller of ours uses: it keeps the table
// complete with the right stack clean-up for its real arguments.
template <typename Method>
struct Unused;
template <typename Result, typename... Arguments>
struct Unused<Result(STDMETHODCALLTYPE*)(Arguments...)> {
  static Result STDMETHODCALLTYPE call(Arguments...) {
    if constexpr (std::is_same_v<Result, HRESULT>) return E_NOTIMPL;
    else return Result();
  }
};
#define UNUSED_METHOD(Table, name) .name = Unused<decltype(Table::name)>::call

std::string hresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", (unsigned long)result);
  return text;
}

// ---- IDispatch objects described by a table of members

struct DispatchClass;

// One member's work; `parameters` are checked for named arguments already.
using MemberCall = HRESULT (*)(const DispatchClass& owner, const DISPPARAMS& parameters, VARIANT* result,
                               UINT* argumentError);

struct DispatchMember {
  const wchar_t* name;
  WORD kind;  // DISPATCH_METHOD or DISPATCH_PROPERTYGET
  MemberCall call;
};

struct DispatchClass {
  const wchar_t* log;
  const DispatchMember* members;
  size_t count;
};

struct DispatchObject {
  ObjectHead head;
  const DispatchClass* kind;
};

// A member's DISPID is its place in the class's table, counted from 1.
const DispatchMember* dispatchMember(const DispatchClass& kind, DISPID id) {
  return id >= 1 && (size_t)id <= kind.count ? &kind.members[id - 1] : nullptr;
}

void dispatchRefused(const DispatchClass& kind, const wchar_t* name, HRESULT result) {
  const std::string reason = hresultText(result);
  std::wstring text = name ? name : L"?";
  text += L' ';
  text.append(reason.begin(), reason.end());
  standin::append(kind.log, "refused", nullptr, text.c_str());
}

HRESULT STDMETHODCALLTYPE dispatchGetTypeInfoCount(IDispatch*, UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE dispatchGetTypeInfo(IDispatch*, UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT STDMETHODCALLTYPE dispatchGetIDsOfNames(IDispatch* object, REFIID iid, LPOLESTR* names, UINT count, LCID,
                                                DISPID* ids) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!names || !ids || count == 0) return E_INVALIDARG;
  const DispatchClass& kind = *((DispatchObject*)object)->kind;
  ids[0] = DISPID_UNKNOWN;
  for (size_t i = 0; i < kind.count; ++i)
    if (names[0] && _wcsicmp(names[0], kind.members[i].name) == 0) ids[0] = (DISPID)(i + 1);
  // Later names would be parameter names, and no member takes named arguments.
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (ids[0] == DISPID_UNKNOWN || count > 1) {
    dispatchRefused(kind, names[0], DISP_E_UNKNOWNNAME);
    return DISP_E_UNKNOWNNAME;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE dispatchInvoke(IDispatch* object, DISPID id, REFIID iid, LCID, WORD flags,
                                         DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                                         UINT* argumentError) {
  const DispatchClass& kind = *((DispatchObject*)object)->kind;
  const DispatchMember* member = dispatchMember(kind, id);
  HRESULT outcome = S_OK;
  UINT unusedError = 0;
  if (!argumentError) argumentError = &unusedError;
  if (!IsEqualIID(iid, IID_NULL)) outcome = DISP_E_UNKNOWNINTERFACE;
  else if (!member || !(member->kind & flags)) outcome = DISP_E_MEMBERNOTFOUND;
  else if (!parameters || (parameters->cArgs && !parameters->rgvarg)) outcome = E_INVALIDARG;
  else if (parameters->cNamedArgs) outcome = DISP_E_NONAMEDARGS;
  else outcome = member->call(kind, *parameters, result, argumentError);
  if (FAILED(outcome)) dispatchRefused(kind, member ? member->name : nullptr, outcome);
  return outcome;
}

const IDispatchVtbl dispatchTable = {
    .QueryInterface = objectQueryInterface<IDispatch>,
    .AddRef = objectAddRef<IDispatch>,
    .Release = objectRelease<IDispatch>,
    .GetTypeInfoCount = dispatchGetTypeInfoCount,
    .GetTypeInfo = dispatchGetTypeInfo,
    .GetIDsOfNames = dispatchGetIDsOfNames,
    .Invoke = dispatchInvoke,
};

const IID* const dispatchInterfaces[] = {&IID_IUnknown, &IID_IDispatch, nullptr};

IUnknown* dispatchNew(const DispatchClass& kind) {
  DispatchObject* object = objectNew<DispatchObject>(&dispatchTable, dispatchInterfaces);
  if (object) object->kind = &kind;
  return (IUnknown*)object;
}

// The argument at `position` in the caller's order (IDispatch passes them last
// first), which must be of type `type`.
const VARIANT* argumentOf(const DISPPARAMS& parameters, UINT position, VARTYPE type, UINT* argumentError,
                          HRESULT* outcome) {
  if (position >= parameters.cArgs) {
    *outcome = DISP_E_BADPARAMCOUNT;
    return nullptr;
  }
  const UINT index = parameters.cArgs - 1 - position;
  const VARIANT* argument = &parameters.rgvarg[index];
  if (V_VT(argument) != type) {
    *argumentError = index;
    *outcome = DISP_E_TYPEMISMATCH;
    return nullptr;
  }
  return argument;
}

const wchar_t* bstrText(const VARIANT* argument) { return V_BSTR(argument) ? V_BSTR(argument) : L""; }

HRESULT expectArguments(const DISPPARAMS& parameters, UINT fewest, UINT most) {
  return parameters.cArgs < fewest || parameters.cArgs > most ? DISP_E_BADPARAMCOUNT : S_OK;
}

HRESULT callWithoutArguments(const DispatchClass& owner, const DISPPARAMS& parameters, const char* call) {
  const HRESULT outcome = expectArguments(parameters, 0, 0);
  if (SUCCEEDED(outcome)) standin::append(owner.log, call, nullptr, nullptr);
  return outcome;
}

// A property whose value is another object of this server.
HRESULT returnObject(const DispatchClass& kind, VARIANT* result) {
  if (!result) return E_INVALIDARG;
  IUnknown* object = dispatchNew(kind);
  if (!object) return E_OUTOFMEMORY;
  VariantInit(result);
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = (IDispatch*)object;
  return S_OK;
}

// ---- JAWS: SayString(text, flush) and StopSpeech

// SayString's [out, retval] VARIANT_BOOL normally comes back through the result;
// a caller may also pass it as a third, by-reference argument.
HRESULT jawsSayString(const DispatchClass& owner, const DISPPARAMS& parameters, VARIANT* result,
                      UINT* argumentError) {
  HRESULT outcome = expectArguments(parameters, 2, 3);
  if (FAILED(outcome)) return outcome;
  const VARIANT* text = argumentOf(parameters, 0, VT_BSTR, argumentError, &outcome);
  const VARIANT* flush = text ? argumentOf(parameters, 1, VT_BOOL, argumentError, &outcome) : nullptr;
  const VARIANT* spoken = parameters.cArgs == 3 && flush
                              ? argumentOf(parameters, 2, VT_BOOL | VT_BYREF, argumentError, &outcome)
                              : nullptr;
  if (!flush || (parameters.cArgs == 3 && !spoken)) return outcome;
  // A server that compares with VARIANT_TRUE takes a C++ `true` (1) for false.
  if (V_BOOL(flush) != VARIANT_TRUE && V_BOOL(flush) != VARIANT_FALSE) {
    *argumentError = parameters.cArgs - 2;
    return E_INVALIDARG;
  }
  standin::append(owner.log, "SayString", V_BOOL(flush) ? "1" : "0", bstrText(text));
  if (spoken && V_BOOLREF(spoken)) *V_BOOLREF(spoken) = VARIANT_TRUE;
  if (result) {
    VariantInit(result);
    V_VT(result) = VT_BOOL;
    V_BOOL(result) = VARIANT_TRUE;
  }
  return S_OK;
}

HRESULT jawsStopSpeech(const DispatchClass& owner, const DISPPARAMS& parameters, VARIANT*, UINT*) {
  return callWithoutArguments(owner, parameters, "StopSpeech");
}

const DispatchMember jawsMembers[] = {
    {L"SayString", DISPATCH_METHOD, jawsSayString},
    {L"StopSpeech", DISPATCH_METHOD, jawsStopSpeech},
};
const DispatchClass jawsApi = {L"jaws.log", jawsMembers, ARRAYSIZE(jawsMembers)};

// ---- ZoomText: ZoomTextApi.Speech.CurrentVoice.Speak(text) and StopSpeaking

HRESULT zoomTextSpeak(const DispatchClass& owner, const DISPPARAMS& parameters, VARIANT*, UINT* argumentError) {
  HRESULT outcome = expectArguments(parameters, 1, 1);
  if (FAILED(outcome)) return outcome;
  const VARIANT* text = argumentOf(parameters, 0, VT_BSTR, argumentError, &outcome);
  if (!text) return outcome;
  standin::append(owner.log, "Speak", nullptr, bstrText(text));
  return S_OK;
}

HRESULT zoomTextStopSpeaking(const DispatchClass& owner, const DISPPARAMS& parameters, VARIANT*, UINT*) {
  return callWithoutArguments(owner, parameters, "StopSpeaking");
}

const DispatchMember zoomTextVoiceMembers[] = {
    {L"Speak", DISPATCH_METHOD, zoomTextSpeak},
    {L"StopSpeaking", DISPATCH_METHOD, zoomTextStopSpeaking},
};
const DispatchClass zoomTextVoice = {L"zoomtext.log", zoomTextVoiceMembers, ARRAYSIZE(zoomTextVoiceMembers)};

HRESULT zoomTextCurrentVoice(const DispatchClass&, const DISPPARAMS& parameters, VARIANT* result, UINT*) {
  const HRESULT outcome = expectArguments(parameters, 0, 0);
  return FAILED(outcome) ? outcome : returnObject(zoomTextVoice, result);
}

const DispatchMember zoomTextSpeechMembers[] = {{L"CurrentVoice", DISPATCH_PROPERTYGET, zoomTextCurrentVoice}};
const DispatchClass zoomTextSpeech = {L"zoomtext.log", zoomTextSpeechMembers, ARRAYSIZE(zoomTextSpeechMembers)};

HRESULT zoomTextSpeechProperty(const DispatchClass&, const DISPPARAMS& parameters, VARIANT* result, UINT*) {
  const HRESULT outcome = expectArguments(parameters, 0, 0);
  return FAILED(outcome) ? outcome : returnObject(zoomTextSpeech, result);
}

const DispatchMember zoomTextApiMembers[] = {{L"Speech", DISPATCH_PROPERTYGET, zoomTextSpeechProperty}};
const DispatchClass zoomTextApi = {L"zoomtext.log", zoomTextApiMembers, ARRAYSIZE(zoomTextApiMembers)};

// ---- SAPI 5: an ISpVoice that records Speak, SetRate and GetRate

struct Voice {
  ObjectHead head;
  LONG rate;           // last SetRate, what GetRate answers
  LONG streamNumber;   // counts the Speak calls, as SAPI numbers its streams
};

const wchar_t SAPI_LOG[] = L"sapi.log";

HRESULT STDMETHODCALLTYPE voiceSpeak(ISpVoice* object, LPCWSTR text, DWORD flags, ULONG* streamNumber) {
  const std::string flagText = std::to_string(flags);
  standin::append(SAPI_LOG, "Speak", flagText.c_str(), text);
  const LONG number = InterlockedIncrement(&((Voice*)object)->streamNumber);
  if (streamNumber) *streamNumber = (ULONG)number;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE voiceSetRate(ISpVoice* object, LONG rate) {
  const std::string rateText = std::to_string(rate);
  standin::append(SAPI_LOG, "SetRate", rateText.c_str(), nullptr);
  ((Voice*)object)->rate = rate;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE voiceGetRate(ISpVoice* object, LONG* rate) {
  standin::append(SAPI_LOG, "GetRate", nullptr, nullptr);
  if (!rate) return E_POINTER;
  *rate = ((Voice*)object)->rate;
  return S_OK;
}

// Designated in the order of the table: a method left out is a compile error
// (-Werror=missing-field-initializers in com_readers.cmake).
const ISpVoiceVtbl voiceTable = {
    .QueryInterface = objectQueryInterface<ISpVoice>,
    .AddRef = objectAddRef<ISpVoice>,
    .Release = objectRelease<ISpVoice>,
    UNUSED_METHOD(ISpVoiceVtbl, SetNotifySink),
    UNUSED_METHOD(ISpVoiceVtbl, SetNotifyWindowMessage),
    UNUSED_METHOD(ISpVoiceVtbl, SetNotifyCallbackFunction),
    UNUSED_METHOD(ISpVoiceVtbl, SetNotifyCallbackInterface),
    UNUSED_METHOD(ISpVoiceVtbl, SetNotifyWin32Event),
    UNUSED_METHOD(ISpVoiceVtbl, WaitForNotifyEvent),
    UNUSED_METHOD(ISpVoiceVtbl, GetNotifyEventHandle),
    UNUSED_METHOD(ISpVoiceVtbl, SetInterest),
    UNUSED_METHOD(ISpVoiceVtbl, GetEvents),
    UNUSED_METHOD(ISpVoiceVtbl, GetInfo),
    UNUSED_METHOD(ISpVoiceVtbl, SetOutput),
    UNUSED_METHOD(ISpVoiceVtbl, GetOutputObjectToken),
    UNUSED_METHOD(ISpVoiceVtbl, GetOutputStream),
    UNUSED_METHOD(ISpVoiceVtbl, Pause),
    UNUSED_METHOD(ISpVoiceVtbl, Resume),
    UNUSED_METHOD(ISpVoiceVtbl, SetVoice),
    UNUSED_METHOD(ISpVoiceVtbl, GetVoice),
    .Speak = voiceSpeak,
    UNUSED_METHOD(ISpVoiceVtbl, SpeakStream),
    UNUSED_METHOD(ISpVoiceVtbl, GetStatus),
    UNUSED_METHOD(ISpVoiceVtbl, Skip),
    UNUSED_METHOD(ISpVoiceVtbl, SetPriority),
    UNUSED_METHOD(ISpVoiceVtbl, GetPriority),
    UNUSED_METHOD(ISpVoiceVtbl, SetAlertBoundary),
    UNUSED_METHOD(ISpVoiceVtbl, GetAlertBoundary),
    .SetRate = voiceSetRate,
    .GetRate = voiceGetRate,
    UNUSED_METHOD(ISpVoiceVtbl, SetVolume),
    UNUSED_METHOD(ISpVoiceVtbl, GetVolume),
    UNUSED_METHOD(ISpVoiceVtbl, WaitUntilDone),
    UNUSED_METHOD(ISpVoiceVtbl, SetSyncSpeakTimeout),
    UNUSED_METHOD(ISpVoiceVtbl, GetSyncSpeakTimeout),
    UNUSED_METHOD(ISpVoiceVtbl, SpeakCompleteEvent),
    UNUSED_METHOD(ISpVoiceVtbl, IsUISupported),
    UNUSED_METHOD(ISpVoiceVtbl, DisplayUI),
};

// ISpVoice derives from ISpEventSource, itself from ISpNotifySource: the one table
// answers all three.
const IID* const voiceInterfaces[] = {&IID_IUnknown, &IID_ISpNotifySource, &IID_ISpEventSource, &IID_ISpVoice,
                                      nullptr};

IUnknown* voiceNew() { return (IUnknown*)objectNew<Voice>(&voiceTable, voiceInterfaces); }

IUnknown* jawsNew() { return dispatchNew(jawsApi); }
IUnknown* zoomTextNew() { return dispatchNew(zoomTextApi); }

// ---- the readers this server stands in for

struct Reader {
  const wchar_t* command;  // DllInstall's command line
  const CLSID* clsid;
  const wchar_t* progId;   // null: the class is the system's, only its server is replaced
  const wchar_t* description;
  IUnknown* (*make)();
};

const Reader readers[] = {
    {L"jaws", &CLSID_JAWS_STANDIN, L"FreedomSci.JawsApi", L"JAWS API stand-in", jawsNew},
    {L"zoomtext", &CLSID_ZOOMTEXT_STANDIN, L"ZoomText.ZoomTextApi", L"ZoomText API stand-in", zoomTextNew},
    {L"sapi", &CLSID_SPVOICE, nullptr, nullptr, voiceNew},
};

// ---- class factories, one per reader

struct Factory {
  const IClassFactoryVtbl* table;
  const Reader* reader;
};

HRESULT STDMETHODCALLTYPE factoryQueryInterface(IClassFactory* factory, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
  *out = factory;
  return S_OK;
}

// The factories are static: counting their references would free nothing.
ULONG STDMETHODCALLTYPE factoryAddRef(IClassFactory*) { return 2; }
ULONG STDMETHODCALLTYPE factoryRelease(IClassFactory*) { return 1; }

HRESULT STDMETHODCALLTYPE factoryCreateInstance(IClassFactory* factory, IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IUnknown* object = ((Factory*)factory)->reader->make();
  if (!object) return E_OUTOFMEMORY;
  const HRESULT outcome = IUnknown_QueryInterface(object, iid, out);
  IUnknown_Release(object);
  return outcome;
}

HRESULT STDMETHODCALLTYPE factoryLockServer(IClassFactory*, BOOL lock) {
  if (lock) InterlockedIncrement(&serverUsers);
  else InterlockedDecrement(&serverUsers);
  return S_OK;
}

const IClassFactoryVtbl factoryTable = {
    .QueryInterface = factoryQueryInterface,
    .AddRef = factoryAddRef,
    .Release = factoryRelease,
    .CreateInstance = factoryCreateInstance,
    .LockServer = factoryLockServer,
};

Factory factories[] = {{&factoryTable, &readers[0]}, {&factoryTable, &readers[1]}, {&factoryTable, &readers[2]}};
static_assert(ARRAYSIZE(factories) == ARRAYSIZE(readers));

// ---- registration in HKLM\Software\Classes

// Where installing SAPI keeps the SpVoice server it replaced; its presence also
// tells that the replacement is in place. One level under Software, so that
// uninstalling leaves no empty parent behind.
const wchar_t SAVED_SPVOICE_KEY[] = L"Software\\TovraStandinSavedSpVoiceServer";
const wchar_t THREADING_MODEL[] = L"ThreadingModel";

std::wstring clsidKey(const CLSID& clsid) {
  wchar_t text[64];
  StringFromGUID2(clsid, text, ARRAYSIZE(text));
  return std::wstring(L"Software\\Classes\\CLSID\\") + text;
}

bool registryWrite(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr))
    return false;
  const LONG status = RegSetValueExW(handle, name, 0, REG_SZ, (const BYTE*)value.c_str(),
                                     (DWORD)((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

// Makes value `name` of `to` what it is in `from`, absent included, type kept.
bool registryCopyValue(const wchar_t* from, const wchar_t* to, const wchar_t* name) {
  HKEY source = nullptr;
  HKEY target = nullptr;
  bool done = false;
  DWORD type = 0;
  DWORD size = 0;
  BYTE* data = nullptr;
  bool present = false;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, from, 0, KEY_QUERY_VALUE, &source) == ERROR_SUCCESS &&
      RegQueryValueExW(source, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    data = (BYTE*)std::malloc(size ? size : 1);
    present = data && RegQueryValueExW(source, name, nullptr, &type, data, &size) == ERROR_SUCCESS;
    if (!present) goto end;
  }
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, to, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &target, nullptr))
    goto end;
  if (present) {
    done = RegSetValueExW(target, name, 0, type, data, size) == ERROR_SUCCESS;
  } else {
    const LONG status = RegDeleteValueW(target, name);
    done = status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  }
end:
  if (target) RegCloseKey(target);
  if (source) RegCloseKey(source);
  std::free(data);
  return done;
}

bool registryKeyExists(const wchar_t* key) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// The key itself goes too: a named subkey is deleted with its descendants.
bool registryDeleteTree(const std::wstring& key) {
  const LONG status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::wstring ownPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  return length && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

// The in-process server of `reader` is this DLL. "Both": our speech thread is a
// single-threaded apartment, and any apartment may then call the object directly.
bool readerWriteServer(const Reader& reader, const std::wstring& path) {
  const std::wstring server = clsidKey(*reader.clsid) + L"\\InprocServer32";
  return registryWrite(server, nullptr, path) && registryWrite(server, THREADING_MODEL, L"Both");
}

bool readerInstall(const Reader& reader) {
  const std::wstring path = ownPath();
  if (path.empty()) return false;
  if (!reader.progId) {
    // Saved once: installing twice must not take our own DLL for the original.
    const std::wstring server = clsidKey(*reader.clsid) + L"\\InprocServer32";
    if (!registryKeyExists(SAVED_SPVOICE_KEY) &&
        !(registryCopyValue(server.c_str(), SAVED_SPVOICE_KEY, nullptr) &&
          registryCopyValue(server.c_str(), SAVED_SPVOICE_KEY, THREADING_MODEL)))
      return false;
    return readerWriteServer(reader, path);
  }
  const std::wstring classKey = clsidKey(*reader.clsid);
  wchar_t clsidText[64];
  StringFromGUID2(*reader.clsid, clsidText, ARRAYSIZE(clsidText));
  const std::wstring progIdKey = std::wstring(L"Software\\Classes\\") + reader.progId;
  return registryWrite(progIdKey, nullptr, reader.description) &&
         registryWrite(progIdKey + L"\\CLSID", nullptr, clsidText) &&
         registryWrite(classKey, nullptr, reader.description) &&
         registryWrite(classKey + L"\\ProgID", nullptr, reader.progId) && readerWriteServer(reader, path);
}

bool readerUninstall(const Reader& reader) {
  if (!reader.progId) {
    if (!registryKeyExists(SAVED_SPVOICE_KEY)) return true;
    const std::wstring server = clsidKey(*reader.clsid) + L"\\InprocServer32";
    return registryCopyValue(SAVED_SPVOICE_KEY, server.c_str(), nullptr) &&
           registryCopyValue(SAVED_SPVOICE_KEY, server.c_str(), THREADING_MODEL) &&
           registryDeleteTree(SAVED_SPVOICE_KEY);
  }
  return registryDeleteTree(std::wstring(L"Software\\Classes\\") + reader.progId) &&
         registryDeleteTree(clsidKey(*reader.clsid));
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    self = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (Factory& factory : factories)
    if (IsEqualCLSID(clsid, *factory.reader->clsid))
      return factoryQueryInterface((IClassFactory*)&factory, iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return serverUsers == 0 ? S_OK : S_FALSE; }

// regsvr32 /n /i:<reader> installs, regsvr32 /u /n /i:<reader> uninstalls.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR command) {
  for (const Reader& reader : readers) {
    if (command && _wcsicmp(command, reader.command) == 0) {
      const bool done = install ? readerInstall(reader) : readerUninstall(reader);
      return done ? S_OK : E_FAIL;
    }
  }
  return E_INVALIDARG;
}

}  // extern "C"
