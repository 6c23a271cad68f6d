// NVDA reached over its controller interface (local RPC, speech/nvda_controller.idl)
// without NVDA's controller client DLL. Each call binds on first use and keeps the
// binding; a call that finds no NVDA, or an NVDA gone since, fails and makes the next
// call bind again. No call ever raises: a failed call returns false.
//
// Thread safety: the speech thread only (speech/backends_real.cpp); the binding is
// not shared.
#pragma once

// NVDA answers on this session's and desktop's endpoint.
bool nvdaRpcTestIfRunning();
bool nvdaRpcSpeakText(const wchar_t* text);
bool nvdaRpcCancelSpeech();
bool nvdaRpcBrailleMessage(const wchar_t* message);
