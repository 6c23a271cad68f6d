/*
 * Keeps the chat history, the daily log and the chat input, all through shared fields of appState.
 * addChatMessage goes through runOnUiThread to turn the 0x01 and 0x02 markers into CR and LF, then
 * speaks, stores, shows and logs the text. It writes to the log file only while it is open, that
 * is between openLog and closeLog. sendChatInput and recallChatLine share a recall list of "@" and
 * "/" lines, newest first, and an index into it where -1 stands for the empty field.
 */
#include "chat/history.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/state.h"
#include "base/text.h"
#include "base/ui.h"
#include "net/client_lines.h"
#include "speech/screenreader.h"

void addChatMessage(char* text, int flags) {
  runOnUiThread([&] {
    // Converts the caller's buffer in place, so the text spoken, stored and logged below all carry
    // real line ends.
    for (char* p = text; *p; ++p) {
      if (*p == '\x01') *p = '\r';
      else if (*p == '\x02') *p = '\n';
    }
    // Once the history holds as many entries as its capacity, the capacity grows by half plus one,
    // for example 20 becomes 31. The entry is pushed either way.
    if (appState.messageHistory.size() >= appState.messageHistoryCapacity)
      appState.messageHistoryCapacity = appState.messageHistoryCapacity * 3 / 2 + 1;
    std::string copy = text;
    // Speech first: it only queues the text, while the history control's append
    // takes milliseconds that the player would otherwise wait for the voice.
    if ((flags & SAY_SPEAK) &&
        (uiMainWindowActive() || appState.modalBoxOpen || (flags & SAY_BACKGROUND)))
      sayStringA(copy.c_str(), (flags & SAY_INTERRUPT) ? 1 : 0);
    // With SAY_NO_KEEP the text is at most spoken: it is not stored, shown or logged.
    if (!(flags & SAY_NO_KEEP)) {
      appState.messageHistory.push_back(copy);
      uiHistoryAppend(copy.c_str());
      if (appState.logFile) {
        // Each entry is preceded by CR LF rather than followed by it, so the log's opening line,
        // which openLog writes without a line end, is ended by the first message.
        std::fwrite("\r\n", 1, 2, appState.logFile);
        std::fwrite(copy.data(), 1, copy.size(), appState.logFile);
        // A client that ends abnormally must not take the last messages with it.
        std::fflush(appState.logFile);
      }
    }
  });
}

std::string historyDisplayText(const char* text) {
  std::string shown = "\r\n";
  for (const char* p = text; *p; ++p) {
    // A CR LF pair is kept as one break, so "a\r\n\nb" becomes "\r\na\r\n\r\nb" and not three
    // breaks.
    if (*p == '\r' && p[1] == '\n') {
      shown += "\r\n";
      ++p;
    } else if (*p == '\r' || *p == '\n') {
      shown += "\r\n";
    } else {
      shown += *p;
    }
  }
  return shown;
}

FocusChatPlan focusChatPlan(int flags) {
  FocusChatPlan plan;
  // Flag 4 wins over 8 and flag 2 wins over 16. For example, flags 12 give insertAtCaret and flags
  // 18 give selectAll.
  plan.text = (flags & 4) ? ChatTextAction::insertAtCaret
              : (flags & 8) ? ChatTextAction::leave
                            : ChatTextAction::replaceAll;
  plan.focus = (flags & 1) != 0;
  plan.selection = (flags & 2) ? ChatSelection::selectAll : (flags & 16) ? ChatSelection::keep : ChatSelection::caretAtEnd;
  return plan;
}

int openLog() {
  if (appState.logFile) return 1;
  std::time_t now = std::time(nullptr);
  // localtime returns shared storage, so its result is copied at once.
  std::tm local = *std::localtime(&now);
  char path[300];
  // Gives a path such as <appData>\KorvelanTovra\2024-03-05.log. The file is opened in append
  // mode, so every session of one day writes to the same file.
  int n = std::snprintf(path, sizeof path, "%s\\%s\\%04d-%02d-%02d.log", appState.appDataPath.c_str(),
                        "KorvelanTovra", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // A truncated path returns 0 instead of opening a file under a shortened name.
  if (n < 0 || n >= (int)sizeof path) return 0;
  appState.logFile = std::fopen(path, "ab");
  if (!appState.logFile) return 0;
  std::fprintf(appState.logFile, "Log started on %02d.%02d.%04d %02d:%02d:%02d", local.tm_mday,
               local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  std::fflush(appState.logFile);
  return 1;
}

int closeLog() {
  if (appState.logFile) {
    std::fclose(appState.logFile);
    appState.logFile = nullptr;
  }
  return 1;
}

namespace {
bool endsWord(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}

std::string linkAtCaret(const std::string& text, size_t caret) {
  if (caret > text.size()) caret = text.size();
  // On a blank or a line end the caret has just left a word (End, or a word read
  // by Ctrl+Right): that word is meant, never the one after the blank.
  if ((caret == text.size() || endsWord(text[caret])) && (caret == 0 || endsWord(text[caret - 1])))
    return {};
  size_t start = caret;
  while (start > 0 && !endsWord(text[start - 1])) --start;
  size_t end = caret;
  while (end < text.size() && !endsWord(text[end])) ++end;
  std::string word = text.substr(start, end - start);
  for (const char* scheme : {"http://", "https://"}) {
    const size_t length = std::strlen(scheme);
    if (word.size() > length && word.compare(0, length, scheme) == 0) return word;
  }
  return {};
}

int openLinkAtCaret() {
  std::string link = linkAtCaret(uiGetText(appState.historyEdit, HISTORY_TEXT_LIMIT),
                                 (size_t)uiGetSelectionStart(appState.historyEdit));
  if (link.empty()) return 0;
  openUrl(link.c_str());
  return 1;
}

namespace {
// First word of an "@name ..." or "/cmd ..." line, or empty when it is none.
std::string recallPrefix(const std::string& line) {
  // "@bob hi" gives "@bob". A line with no blank, such as "/quit", gives nothing and is never
  // remembered.
  if (line.empty() || (line[0] != '@' && line[0] != '/')) return {};
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return {};
  return line.substr(0, blank);
}

}

void sendChatInput() {
  std::string text = uiGetText(appState.chatEdit, 3999);
  if (text.empty()) return;
  sendChatLine(text.c_str());
  std::string word = recallPrefix(text);
  if (!word.empty()) {
    bool known = false;
    for (const std::string& line : appState.chatRecall)
      if (equalsIgnoringCase(recallPrefix(line), word)) known = true;
    if (!known) {
      // The list is capped at 32 lines. The oldest line sits at the back and is dropped first.
      if (appState.chatRecall.size() >= 32) appState.chatRecall.pop_back();
      appState.chatRecall.insert(appState.chatRecall.begin(), text);
    }
  }
  // Sending resets recall, so the next Up starts again from the newest line.
  appState.chatRecallIndex = -1;
  uiSetText(appState.chatEdit, "");
}

int recallChatLine(int step) {
  int count = (int)appState.chatRecall.size();
  // The index is clamped to -1 through count-1. From -1, Up (+1) gives 0, the newest line, and
  // Down at -1 stays on the empty field.
  int index = appState.chatRecallIndex + step;
  if (index < -1) index = -1;
  if (index >= count) index = count - 1;
  appState.chatRecallIndex = index;
  if (index == -1) {
    uiSetText(appState.chatEdit, "");
    return 1;
  }
  const std::string& line = appState.chatRecall[(size_t)index];
  uiSetText(appState.chatEdit, line.c_str());
  if (!recallPrefix(line).empty())
    uiSelectText(appState.chatEdit, (int)line.find(' ') + 1, -1);
  else
    uiSelectText(appState.chatEdit, 0, -1);
  return 1;
}
