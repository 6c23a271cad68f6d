// The Windows speech backends of the shipped program, one per reader number of
// speech/readers.h. Called only on the speech thread of speech/screenreader_real.cpp,
// which has COM initialised as a single-threaded apartment and serves its messages.
// Every backend is reached at run time (DLLs, COM objects by ProgID, exports looked
// up by name), so a reader that is not installed costs nothing.
#pragma once
#include <string>

// Loads the readers' DLLs found beside the program and makes the small window from
// which UI Automation notifications are raised. Once, before any other call.
void backendsStart();
// True when `reader` is running and reachable now. `chosenByPlayer` relaxes the
// automatic detection's extra caution (UI Automation then needs no reader flag).
bool backendCanSpeak(int reader, bool chosenByPlayer);
// Speaks (and shows in braille where the reader offers it); `interrupt` cuts off
// what the reader is saying first. Never waits for the speech to end.
void backendSpeak(int reader, const std::wstring& text, bool interrupt);
// Cuts off what `reader` is saying.
void backendSilence(int reader);
// SAPI rate -10..10, applied to the voice now or when it is made.
void backendSetSapiRate(int sapiRate);
