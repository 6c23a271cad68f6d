// Stand-in for NVDA's controller server: the interface of speech/nvda_controller.idl
// served over local RPC on NVDA's endpoint for this process's session and desktop,
// and NVDA's hidden window (class wxWindowNR, title "NVDA"), by which our program
// tells NVDA runs. NVDA serves version 1.1, to which Windows binds a client declaring
// 1.0; Wine 8 binds only the exact version, so the stand-in serves the IDL's 1.0.
// Records to nvda-rpc.log (standin_log.h): "speakText <text>", "cancelSpeech",
// "brailleMessage <text>"; testIfRunning answers success and is not recorded.
//
//   nvda_rpc_server [MS]   serves until killed, or for MS milliseconds; prints
//                          "ready" once it listens and its window exists
//
// Exit code 0 after MS milliseconds, 1 when the endpoint or the window cannot be made.
#include <windows.h>
#include <rpc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "nvda_controller.h"
#include "standin_log.h"

void* __RPC_USER MIDL_user_allocate(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void __RPC_USER MIDL_user_free(void* block) { HeapFree(GetProcessHeap(), 0, block); }

error_status_t __cdecl testIfRunning() { return 0; }

error_status_t __cdecl speakText(const wchar_t* text) {
  standin::append(L"nvda-rpc.log", "speakText", nullptr, text);
  return 0;
}

error_status_t __cdecl cancelSpeech() {
  standin::append(L"nvda-rpc.log", "cancelSpeech", nullptr, nullptr);
  return 0;
}

error_status_t __cdecl brailleMessage(const wchar_t* message) {
  standin::append(L"nvda-rpc.log", "brailleMessage", nullptr, message);
  return 0;
}

namespace {

// Worked out here on its own rather than shared with the program, so that a test
// also checks the program's reading of the endpoint's name.
std::wstring endpointName() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  wchar_t desktop[256] = L"";
  GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desktop,
                            sizeof desktop - sizeof desktop[0], nullptr);
  return L"NvdaCtlr." + std::to_wstring(session) + L"." + desktop;
}

LRESULT CALLBACK nvdaWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  const int milliseconds = argc > 1 ? std::atoi(argv[1]) : 0;
  const std::wstring endpoint = endpointName();
  RPC_STATUS status =
      RpcServerUseProtseqEpW((RPC_WSTR)L"ncalrpc", RPC_C_PROTSEQ_MAX_REQS_DEFAULT, (RPC_WSTR)endpoint.c_str(),
                             nullptr);
  if (status == RPC_S_OK) status = RpcServerRegisterIf(NvdaController_v1_0_s_ifspec, nullptr, nullptr);
  if (status == RPC_S_OK) status = RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE);
  if (status != RPC_S_OK) {
    std::fprintf(stderr, "nvda_rpc_server: cannot serve %ls: RPC status %ld\n", endpoint.c_str(), (long)status);
    return 1;
  }

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = nvdaWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"wxWindowNR";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowW(L"wxWindowNR", L"NVDA", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
  if (!window) return 1;
  if (milliseconds > 0) SetTimer(window, 1, (UINT)milliseconds, nullptr);
  std::fprintf(stderr, "nvda_rpc_server: serving %ls\n", endpoint.c_str());
  std::printf("ready\n");
  std::fflush(stdout);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  DestroyWindow(window);
  RpcMgmtStopServerListening(nullptr);
  RpcServerUnregisterIf(NvdaController_v1_0_s_ifspec, nullptr, FALSE);
  return 0;
}
