// Stand-in for UIAutomationCore.dll, loaded by our program in place of the system's
// (the test puts it beside the program and has Wine prefer it to its builtin one):
// the three exports our program uses for UI Automation notifications, recording to
// uia.log (standin_log.h):
//   "UiaRaiseNotificationEvent <kind> <processing> <activityId> <text>"
//   "UiaRaiseNotificationEvent/badprovider <kind> <processing> <activityId> <text>"
//       the same call on something that is not a live provider of ours: the system
//       would refuse it, so a test sees it instead of a spoken text
// activityId is escaped like the text ("(null)" for a null BSTR); both are read as
// BSTRs, by their length prefix. UiaClientsAreListening answers TRUE while the test
// has marked a UI Automation reader running (uia.running in the data folder).
#define CINTERFACE
#define COBJMACROS
#include "standin_log.h"

#include <oleauto.h>

#include <string>

namespace {

// The provider handed out for a window: a COM object with IUnknown only, which is
// all our program uses. The system's would also answer IRawElementProviderSimple.
struct Provider {
  const IUnknownVtbl* lpVtbl;
  LONG references;
  HWND window;
};

// Providers come from a fixed pool and are never freed, so a call on a released
// one is told apart (references == 0) instead of reading freed memory.
constexpr int PROVIDER_POOL = 32;
Provider providers[PROVIDER_POOL];
LONG providersUsed = 0;

HRESULT STDMETHODCALLTYPE providerQueryInterface(IUnknown* self, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown)) {
    self->lpVtbl->AddRef(self);
    *object = self;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE providerAddRef(IUnknown* self) {
  return (ULONG)InterlockedIncrement(&((Provider*)self)->references);
}

ULONG STDMETHODCALLTYPE providerRelease(IUnknown* self) {
  return (ULONG)InterlockedDecrement(&((Provider*)self)->references);
}

const IUnknownVtbl providerTable = {providerQueryInterface, providerAddRef, providerRelease};

bool isLiveProvider(IUnknown* object) {
  const LONG used = providersUsed < PROVIDER_POOL ? providersUsed : PROVIDER_POOL;
  for (LONG i = 0; i < used; ++i)
    if ((IUnknown*)&providers[i] == object) return providers[i].references > 0;
  return false;
}

std::wstring fromBstr(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT __stdcall UiaHostProviderFromHwnd(HWND window, IUnknown** provider) {
  if (!provider) return E_INVALIDARG;
  *provider = nullptr;
  if (!IsWindow(window)) return E_INVALIDARG;
  const LONG index = InterlockedIncrement(&providersUsed) - 1;
  if (index >= PROVIDER_POOL) return E_OUTOFMEMORY;
  Provider& made = providers[index];
  made.lpVtbl = &providerTable;
  made.window = window;
  made.references = 1;
  *provider = (IUnknown*)&made;
  return S_OK;
}

__declspec(dllexport) HRESULT __stdcall UiaRaiseNotificationEvent(IUnknown* provider, int kind, int processing,
                                                                  BSTR text, BSTR activityId) {
  const bool live = isLiveProvider(provider);
  const std::string activity = activityId ? standin::utf8(fromBstr(activityId).c_str()) : "(null)";
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "%d %d ", kind, processing);
  const std::string arguments = numbers + activity;
  standin::append(L"uia.log", live ? "UiaRaiseNotificationEvent" : "UiaRaiseNotificationEvent/badprovider",
                  arguments.c_str(), fromBstr(text).c_str());
  return live ? S_OK : E_INVALIDARG;
}

__declspec(dllexport) BOOL __stdcall UiaClientsAreListening() {
  return standin::markedRunning(L"uia.running") ? TRUE : FALSE;
}

}  // extern "C"
