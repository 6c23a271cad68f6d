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
// The history control's text for one message: an edit control breaks lines only
// at CR LF, so every other line end of the text (a lone CR or LF, as 0x01 and 0x02
// become) is written as CR LF. The line break that separates it from the previous
// message comes first.
std::string historyDisplayText(const char* text);
// What "focuschat" does to the chat input for its flags: the text replaces the
// content (1 2 16 alone), is inserted at the caret replacing the selection (4), or
// the content is left alone (8 without 4); the field takes the focus (1); then
// everything is selected (2), the caret goes to the end, or, with 16, the caret and
// selection stay as they are.
enum class ChatTextAction { replaceAll, insertAtCaret, leave };
enum class ChatSelection { selectAll, caretAtEnd, keep };
struct FocusChatPlan {
  ChatTextAction text;
  bool focus;
  ChatSelection selection;
};
FocusChatPlan focusChatPlan(int flags);
// Enter in the chat input: sends the line, remembers "@"/"/" lines, empties the field.
void sendChatInput();
// Up (+1, older) / Down (-1, newer) in the chat input. Always 1.
int recallChatLine(int step);
