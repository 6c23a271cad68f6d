// Choice of screen reader, SAPI switch and rate, reading back kept messages.
#pragma once

void applyScreenReader();
void toggleSapi();
void changeSpeechRate(int delta);
void readHistory(int delta);
