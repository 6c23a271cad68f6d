// The record of calls made through the audio and screen-reader seams when the
// recording backends are linked (unit tests and tovra-rec.exe). Each call is one
// line "<milliseconds> <subsystem> <operation> <arguments...>"; texts come last, with
// CR, LF and backslash written as \r, \n and \\. The lines are kept in memory and,
// when APPDATA is set, appended to "%APPDATA%\KorvelanTovra\calls.log".
#pragma once
#include <string>
#include <vector>

void recordCall(const std::string& line);
// Escapes a text for the end of a record line.
std::string recordText(const char* text);
std::vector<std::string> recordedCalls();
void clearRecordedCalls();
