#include "speech/settings.h"

#include "base/state.h"
#include "speech/screenreader.h"

void applyScreenReader() {
  if (appState.screenReader > 0) {
    sapiEnable(1);
    setCurrentScreenReader(appState.screenReader);
  }
}

void toggleSapi() {
  if (appState.screenReader <= 0) {
    sapiEnable(1);
    setCurrentScreenReaderNameA("SAPI5");
    appState.screenReader = getCurrentScreenReader();
    sayStringA("Voix SAPI activée", 1);
  } else {
    appState.screenReader = -1;
    sapiEnable(0);
    setCurrentScreenReader(0);
    sayStringA("Voix SAPI désactivée", 1);
  }
}

void changeSpeechRate(int delta) {
  if (!sapiIsEnabled()) return;
  int rate = sapiGetRate() + delta;
  if (rate < 0) rate = 0;
  else if (rate > 99) rate = 100;
  sapiSetRate(rate);
}

void readHistory(int delta) {
  int count = (int)appState.messageHistory.size();
  // Clamping an empty history to its first entry would leave the position on 0,
  // and the first message kept later would then be skipped by the next +1.
  if (count == 0) return;
  long long position = (long long)appState.historyPosition + delta;
  if (position >= count) position = count - 1;
  else if (position < 0) position = 0;
  appState.historyPosition = (int)position;
  if (position >= 0 && position < count)
    sayStringA(appState.messageHistory[(size_t)position].c_str(), 1);
}
