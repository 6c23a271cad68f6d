// Controls of the native UI stand-ins, for unit tests. Every UI operation is
// recorded as a "ui ..." line (base/recorder.h).
#pragma once
#include <string>

void fakeUiReset();
void fakeUiSetMessageBoxAnswer(int answer);
void fakeUiSetInputAnswer(bool confirmed, const std::string& text);
void fakeUiSetMainWindowActive(bool active);
// The history control's text as the stand-in built it.
std::string fakeUiHistoryText();
