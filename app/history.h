// Chat history, the daily log and chat input.
#pragma once
#include <cstddef>
#include <string>

// Say flags of addChatMessage.
constexpr int SAY_SPEAK = 1;
constexpr int SAY_INTERRUPT = 2;
constexpr int SAY_NO_KEEP = 4;
constexpr int SAY_BACKGROUND = 8;

// Keeps, shows, logs and speaks a text (modified in place: 0x01 -> CR, 0x02 -> LF).
// Callable from any thread; runs on the UI thread.
void addChatMessage(char* text, int flags);
int openLog();
int closeLog();
// Saves the history control's text to a file chosen in the save dialog (F12).
void saveHistory();
// Most characters the history control holds.
constexpr int HISTORY_TEXT_LIMIT = 16777215;
// The web address ("http://" or "https://" word) at `caret` in `text`, or "" when
// there is none. A caret on a blank or line end takes the word just before it.
std::string linkAtCaret(const std::string& text, size_t caret);
// Enter in the history control: opens the link at the caret with openUrl.
// 1 when a link was opened, 0 otherwise (the key then goes to the server).
int openLinkAtCaret();
// Enter in the chat input: sends the line, remembers "@"/"/" lines, empties the field.
void sendChatInput();
// Up (+1, older) / Down (-1, newer) in the chat input. Always 1.
int recallChatLine(int step);
