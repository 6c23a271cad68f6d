/*
 * Keeps the chat history and the daily log. addChatMessage does all of its work inside
 * runOnUiThread, so the history vector, the history control and the log file are touched only from
 * there. openLog and closeLog share appState.logFile, where null means that no log is open.
 */
#include "app/history.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "app/state.h"
#include "app/ui.h"
#include "speech/screenreader.h"

void addChatMessage(char* text, int flags) {
  // The lambda captures text by reference, so the buffer must stay alive until the lambda has run.
  runOnUiThread([&] {
    for (char* p = text; *p; ++p) {
      if (*p == '\x01') *p = '\r';
      else if (*p == '\x02') *p = '\n';
    }
    // Only the capacity counter grows here, by half plus one: 10 becomes 16.
    if (appState.messageHistory.size() >= appState.messageHistoryCapacity)
      appState.messageHistoryCapacity = appState.messageHistoryCapacity * 3 / 2 + 1;
    std::string copy = text;
    // SAY_NO_KEEP skips the history, the control and the log, but the text can still be spoken.
    if (!(flags & SAY_NO_KEEP)) {
      appState.messageHistory.push_back(copy);
      uiHistoryAppend(copy.c_str());
      if (appState.logFile) {
        // Each message starts with CRLF, so every message has its own line after the header and no
        // line ends with one.
        std::fwrite("\r\n", 1, 2, appState.logFile);
        std::fwrite(copy.data(), 1, copy.size(), appState.logFile);
      }
    }
    // Speaks only when the main window is active, a modal box is open, or SAY_BACKGROUND is set.
    if ((flags & SAY_SPEAK) &&
        (uiMainWindowActive() || appState.modalBoxOpen || (flags & SAY_BACKGROUND)))
      sayStringA(copy.c_str(), (flags & SAY_INTERRUPT) ? 1 : 0);
  });
}

int openLog() {
  // A log that is already open is kept, not reopened.
  if (appState.logFile) return 1;
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  char path[300];
  int n = std::snprintf(path, sizeof path, "%s\\%s\\%04d-%02d-%02d.log", appState.appDataPath.c_str(),
                        "KorvelanTovra", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // A path that would be cut is refused rather than opened.
  if (n < 0 || n >= (int)sizeof path) return 0;
  // Append mode: a day's file collects every run of that day.
  appState.logFile = std::fopen(path, "ab");
  if (!appState.logFile) return 0;
  std::fprintf(appState.logFile, "Log started on %02d.%02d.%04d %02d:%02d:%02d", local.tm_mday,
               local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return 1;
}

int closeLog() {
  if (appState.logFile) {
    std::fclose(appState.logFile);
    appState.logFile = nullptr;
  }
  return 1;
}
