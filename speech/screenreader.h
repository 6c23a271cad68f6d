// The screen-reader library: speech through the running screen reader or a SAPI
// voice. Readers are numbered 1..getSupportedScreenReadersCount(); 0 selects
// automatic detection. Texts are Windows-1252. Callable from any thread; nothing
// waits for speech (the shipped library speaks on a thread of its own).
#pragma once

// Speaks `text`; a non-zero `interrupt` cuts off the speech in progress first.
void sayStringA(const char* text, int interrupt);
// Whether automatic detection takes the SAPI voice first, even when a screen
// reader runs (not at start). Either way, with no reader running the SAPI voice
// speaks: nothing said is ever lost for want of a reader.
void sapiEnable(int enable);
// Non-zero when the SAPI voice is in use: chosen, or the one detection found.
int sapiIsEnabled();
// The voice's rate 0..100, 50 being its normal speed.
int sapiGetRate();
void sapiSetRate(int rate);
int getSupportedScreenReadersCount();
// Display name of a reader number; "" for an unknown number. Owned by the library.
const char* getScreenReaderNameA(int number);
// The chosen reader's number or, under automatic detection, the number of the
// reader that took the last text (0 before any).
int getCurrentScreenReader();
// Chooses a reader by number; 0 or an unknown number selects automatic detection.
// A chosen reader that is not running leaves the text to automatic detection.
void setCurrentScreenReader(int number);
// Chooses a reader by display name ("SAPI5" selects the SAPI voice); an unknown
// name changes nothing.
void setCurrentScreenReaderNameA(const char* name);
