// The screen-reader library: speech through the running screen reader or a SAPI
// voice. Readers are numbered 1..getSupportedScreenReadersCount(); 0 selects
// automatic detection. Texts are Windows-1252. Callable from any thread.
#pragma once

void sayStringA(const char* text, int interrupt);
void sapiEnable(int enable);
int sapiIsEnabled();
int sapiGetRate();
void sapiSetRate(int rate);
int getSupportedScreenReadersCount();
const char* getScreenReaderNameA(int number);
int getCurrentScreenReader();
void setCurrentScreenReader(int number);
void setCurrentScreenReaderNameA(const char* name);
