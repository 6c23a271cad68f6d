// The server command dispatcher and the chat and key senders. Replies travel over a
// socket pair standing for the current connection.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/protocol.h"
#include "app/ui_native.h"
#include "base/key_codes.h"
#include "base/recorder.h"
#include "base/state.h"
#include "menu/menu.h"
#include "net/client_lines.h"
#include "net/connection.h"
#include "sound/sound.h"
#include "tests/unit/paired_connection.h"

namespace {

using testsupport::PairedConnection;

// Each recorded line starts with a stamp and a blank. Everything after the first blank is kept,
// and only calls starting with "ui " are returned, in recorded order.
std::vector<std::string> uiCalls() {
  std::vector<std::string> out;
  for (const std::string& line : recordedCalls()) {
    std::string call = line.substr(line.find(' ') + 1);
    if (call.rfind("ui ", 0) == 0) out.push_back(call);
  }
  return out;
}

// Strips the stamp the same way; true as soon as any recorded call equals the wanted text exactly.
bool hasCall(const std::string& wanted) {
  for (const std::string& line : recordedCalls())
    if (line.substr(line.find(' ') + 1) == wanted) return true;
  return false;
}

// dispatchServerLine takes a non-const char*, so the text is copied into a NUL-terminated buffer
// of its own and the caller's string is untouched by whatever the dispatcher writes.
void dispatch(Connection& connection, const std::string& text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  dispatchServerLine(connection, line.data());
}

// current stands for the connection replies must reach, and lineSource for the one the lines come
// from, so a test can tell the two apart. SetUp clears the recorder and the fake UI, marks no
// modal box open and makes current the current connection. TearDown clears it so later tests start
// with no connection.
class ProtocolTest : public ::testing::Test {
 protected:
  PairedConnection current;
  Connection lineSource;  // the connection the lines come from

  void SetUp() override {
    clearRecordedCalls();
    fakeUiReset();
    appState.modalBoxOpen = 0;
    setCurrentConnection(current.connection);
  }
  void TearDown() override { setCurrentConnection(nullptr); }
};

}  // namespace

// Rows follow the dispatch order; 0 with a null rest means no match. Matching is case-sensitive
// and only at the start. Some names match alone and then skip exactly one following character,
// whatever it is: "movem3|2" leaves "|2", "msgboxes" leaves "s" and "close menus" leaves "s".
// "say" and "status" need more after the name, and "ping" takes no separator at all, so "pingpong"
// leaves "pong" and "ping\r" leaves "\r".
TEST(ServerCommandTest, PrefixesInDispatchOrder) {
  struct Case {
    const char* line;
    int row;
    const char* rest;  // null when no command matches
  };
  const Case cases[] = {
      {"ping", 1, ""},
      {"ping\r", 1, "\r"},
      {"pingpong", 1, "pong"},
      {"say hello", 2, "hello"},
      {"saynh hello", 3, "hello"},
      {"sayi hello", 4, "hello"},
      {"sayurg hello", 5, "hello"},
      {"sayhello", 0, nullptr},
      {"play ding 0.5", 6, "ding 0.5"},
      {"playurg ding", 7, "ding"},
      {"playow ding", 8, "ding"},
      {"input 12|Nom", 9, "12|Nom"},
      {"menu 1|x", 10, "1|x"},
      {"uitem 2|y", 11, "2|y"},
      {"umenu 1|z", 12, "1|z"},
      {"close menu", 13, ""},
      {"close menus", 13, "s"},
      {"close all menus", 14, ""},
      {"movem 3|2", 15, "3|2"},
      {"movem", 15, ""},
      {"movem3|2", 15, "|2"},
      {"dllq p4.dll 1 2", 16, "p4.dll 1 2"},
      {"browse http://x", 17, "http://x"},
      {"checkfile a.ogg 5", 18, "a.ogg 5"},
      {"preload a b", 19, "a b"},
      {"msgbox 7|T|X|4", 20, "7|T|X|4"},
      {"msgboxes", 20, "s"},
      {"msgbox", 20, ""},
      {"focuschat 1 x", 21, "1 x"},
      {"soundstate 5 menubounds", 22, "5 menubounds"},
      {"soundstate", 22, ""},
      {"newVersion *setup.exe", 23, "*setup.exe"},
      {"newVersion", 23, ""},
      {"status -7", 24, "-7"},
      {"status", 0, nullptr},
      {"challenge abc", 25, "abc"},
      {"challenge", 25, ""},
      {"", 0, nullptr},
      {"Ping", 0, nullptr},
      {" ping", 0, nullptr},
      {"pin", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    // rest starts as a non-null marker, so a miss that left it unset fails the null check.
    char* rest = (char*)"marker";
    EXPECT_EQ(findServerCommand(line.data(), &rest), c.row);
    if (c.rest)
      EXPECT_STREQ(rest, c.rest);
    else
      EXPECT_EQ(rest, nullptr);
  }
}

// Each row sets the fake box and input answers, dispatches one line and checks the UI calls, the
// reply read from current and that the modal flag is back to 0. msgbox takes id|title|text|style
// and answers "msgboxresp id|answer". An id that is no number becomes 0, and missing fields give
// empty text and style 0. For input, the fields after the prompt stay together with their bars. A
// cancelled dialog sends nothing, while a confirmed one echoes the text, even when empty.
TEST_F(ProtocolTest, CommandsThatAnswer) {
  struct Case {
    const char* label;
    const char* line;
    int boxAnswer;
    bool inputConfirmed;
    std::string inputText;
    std::vector<std::string> ui;
    std::string reply;
  };
  // 5,000 bytes, well past the 1,024 named in the label, shows the echoed answer is not cut.
  const std::string longAnswer(5000, 'r');
  const Case cases[] = {
      {"ping", "ping", 1, false, "", {}, "pong\n"},
      {"ping with a carriage return", "ping\r", 1, false, "", {}, "pong\n"},
      {"message box answered No", "msgbox 7|Titre|Texte|4", 7, false, "", {"ui messageBox 4 Titre | Texte"},
       "msgboxresp 7|7\n"},
      {"message box without text or style", "msgbox 9|Seul", 1, false, "", {"ui messageBox 0 Seul | "},
       "msgboxresp 9|1\n"},
      {"message box id that is no number", "msgbox x|T|X|1", 2, false, "", {"ui messageBox 1 T | X"},
       "msgboxresp 0|2\n"},
      {"input confirmed", "input 12|Nom|Votre nom :|x", 1, true, "abc", {"ui inputDialog Nom | Votre nom : | x"},
       "input 12|abc\n"},
      {"input confirmed empty", "input 12|Nom|Votre nom :|x", 1, true, "", {"ui inputDialog Nom | Votre nom : | x"},
       "input 12|\n"},
      {"input cancelled", "input 12|Nom|Votre nom :|x", 1, false, "abc", {"ui inputDialog Nom | Votre nom : | x"}, ""},
      {"input without prompt and initial text", "input 3|T", 1, true, "z", {"ui inputDialog T |  | "}, "input 3|z\n"},
      {"input initial text keeps its bars", "input 4|T|P|a|b", 1, true, "q", {"ui inputDialog T | P | a|b"},
       "input 4|q\n"},
      {"input answer longer than 1,024 bytes", "input 5|T|P", 1, true, longAnswer, {"ui inputDialog T | P | "},
       "input 5|" + longAnswer + "\n"},
      {"sound state", "soundstate 5 menubounds", 1, false, "", {},
       "input 5|" + std::to_string(isSoundReady("menubounds")) + "\n"},
      {"sound state with a negative id", "soundstate -2  ding", 1, false, "", {},
       "input -2|" + std::to_string(isSoundReady("ding")) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearRecordedCalls();
    fakeUiSetMessageBoxAnswer(c.boxAnswer);
    fakeUiSetInputAnswer(c.inputConfirmed, c.inputText);
    dispatch(lineSource, c.line);
    EXPECT_EQ(uiCalls(), c.ui);
    EXPECT_EQ(current.received(), c.reply);
    EXPECT_EQ(appState.modalBoxOpen.load(), 0);
  }
}

// No row may open a dialog or reply except where listed. "input |||" does nothing, yet "input  |
// |", whose id and title are blanks, opens the dialog and replies under id 0. A focuschat line
// with missing or non-numeric flags still calls focusChat with 0 and empty text, and ping followed
// by stray bytes still answers pong.
TEST_F(ProtocolTest, MalformedLinesAreHarmless) {
  struct Case {
    const char* line;
    std::vector<std::string> ui;
    std::string reply;
  };
  const Case cases[] = {
      {"input ", {}, ""},
      {"input |||", {}, ""},
      {"input  | |", {"ui inputDialog   |  | "}, "input 0|ok\n"},
      {"msgbox", {}, ""},
      {"msgbox ", {}, ""},
      {"msgbox ||||", {}, ""},
      {"msgbox|", {}, ""},
      {"soundstate", {}, ""},
      {"soundstate ", {}, ""},
      {"soundstate    ", {}, ""},
      {"newVersion", {}, ""},
      {"newVersion ", {}, ""},
      {"focuschat ", {"ui focusChat 0 "}, ""},
      {"focuschat x", {"ui focusChat 0 "}, ""},
      {"focuschat 3", {"ui focusChat 3 "}, ""},
      {"status ", {}, ""},
      {"status x", {}, ""},
      {"challenge", {}, ""},
      {"ping\x01\x02\xff", {}, "pong\n"},
      {"sayhello", {}, ""},
      {"unknown command", {}, ""},
      {"", {}, ""},
  };
  // Every input is confirmed with "ok", so any line that reaches the dialog shows up as a reply.
  fakeUiSetInputAnswer(true, "ok");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    clearRecordedCalls();
    dispatch(lineSource, c.line);
    EXPECT_EQ(uiCalls(), c.ui);
    EXPECT_EQ(current.received(), c.reply);
  }
}

// Replies go to the current connection, never to the connection the line came from. Once there is
// no current connection they are dropped, not sent back to the source.
TEST_F(ProtocolTest, RepliesGoToTheCurrentConnectionOnly) {
  PairedConnection source;
  dispatch(*source.connection, "ping");
  dispatch(*source.connection, "msgbox 1|T|X|0");
  EXPECT_EQ(current.received(), "pong\nmsgboxresp 1|1\n");
  EXPECT_EQ(source.received(), "");

  // While a login is in progress there is no current connection: replies are dropped.
  setCurrentConnection(nullptr);
  dispatch(*source.connection, "ping");
  dispatch(*source.connection, "soundstate 1 x");
  EXPECT_EQ(source.received(), "");
  EXPECT_EQ(current.received(), "");
}

// status and challenge are stored in the connection passed to the dispatcher, never in current.
// status ignores a trailing CR, saturates at INT_MAX for 99999999999 and gives 0 for "x".
// challenge sets hasChallenge even with no text, and "challengeXabc" loses the X. Each row
// dispatches into a fresh Connection so no earlier row can satisfy it.
TEST_F(ProtocolTest, StatusAndChallengeBelongToTheLineConnection) {
  struct Case {
    const char* line;
    int status;
    bool hasChallenge;
    std::string challenge;
  };
  const Case cases[] = {
      {"status 1", 1, false, ""},
      {"status -7\r", -7, false, ""},
      {"status 99999999999", INT_MAX, false, ""},
      {"status x", 0, false, ""},
      {"challenge abc\r", 0, true, "abc"},
      {"challenge", 0, true, ""},
      {"challengeXabc", 0, true, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Connection source;
    dispatch(source, c.line);
    EXPECT_EQ(source.status.load(), c.status);
    EXPECT_EQ(source.hasChallenge.load(), c.hasChallenge);
    EXPECT_EQ(source.challenge, c.challenge);
    EXPECT_EQ(current.connection->status.load(), 0);
    EXPECT_FALSE(current.connection->hasChallenge.load());
  }
  // A later line overwrites an earlier one: the last challenge and the last status win.
  Connection source;
  dispatch(source, "challenge first");
  dispatch(source, "challenge second");
  dispatch(source, "status 2");
  dispatch(source, "status -5");
  EXPECT_EQ(source.challenge, "second");
  EXPECT_EQ(source.status.load(), -5);
}

// Every call the line caused, without the recorder's time stamps.
std::vector<std::string> callsOf(Connection& source, const std::string& line) {
  // Unlike uiCalls, this keeps every recorded call, so speech and sound calls are compared too.
  clearRecordedCalls();
  dispatch(source, line);
  std::vector<std::string> out;
  for (const std::string& call : recordedCalls()) out.push_back(call.substr(call.find(' ') + 1));
  return out;
}

// A server that ends its lines with CR LF: each line does what the same line ended
// by LF alone does, in what is shown, spoken, played and sent back.
TEST_F(ProtocolTest, LineEndedByCrLfActsAsLineEndedByLf) {
  // Each line runs plain and again with a CR appended; the calls and the reply must match. "status
  // 2" is exempt from the did-nothing check, since it only changes the line connection's status,
  // which neither the calls nor the reply show.
  const char* const lines[] = {
      "say bonjour",
      "saynh bonjour",
      "sayi bonjour",
      "sayurg bonjour",
      "say deux\x01lignes",
      "say a\rb",
      "input 12|Nom|Votre nom :|initial",
      "input 12|Nom",
      "msgbox 7|Titre|Texte|4",
      "msgbox 7|Titre|Texte",
      "focuschat 1 bonjour",
      "focuschat 6",
      "soundstate 5 menubounds",
      "browse http://tovra.example/aide.html",
      "browse notes.txt",
      "menu 1|Titre|0|Un|1|Deux|2",
      "status 2",
  };
  // With the window in front a plain say is spoken, and with a Yes-like box answer and a confirmed
  // input, msgbox and input lines reply.
  fakeUiSetMainWindowActive(true);
  fakeUiSetMessageBoxAnswer(6);
  fakeUiSetInputAnswer(true, "abc");
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const std::vector<std::string> withLf = callsOf(lineSource, line);
    const std::string replyWithLf = current.received();
    const std::vector<std::string> withCrLf = callsOf(lineSource, std::string(line) + "\r");
    EXPECT_EQ(withCrLf, withLf);
    EXPECT_EQ(current.received(), replyWithLf);
    EXPECT_FALSE(withLf.empty() && replyWithLf.empty() && std::string(line).rfind("status", 0) != 0)
        << "the line did nothing, so the comparison shows nothing";
  }
  // Only the CR that ends the line goes: one inside the text, or a second one, stays.
  EXPECT_EQ(callsOf(lineSource, "saynh a\rb\r\r"), std::vector<std::string>{"speech sayStringA 0 a\\rb\\r"});
  menuClose(1000000);
}

// The flags are the number before the first blank, and the text is everything after that blank,
// inner and further blanks kept.
TEST_F(ProtocolTest, FocusChatFlagsAndText) {
  struct Case {
    const char* line;
    std::string call;
  };
  const Case cases[] = {
      {"focuschat 1 bonjour", "ui focusChat 1 bonjour"},
      {"focuschat 6 x", "ui focusChat 6 x"},
      {"focuschat 1  two blanks", "ui focusChat 1  two blanks"},
      {"focuschat 24 a b c", "ui focusChat 24 a b c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    clearRecordedCalls();
    dispatch(lineSource, c.line);
    EXPECT_EQ(uiCalls(), std::vector<std::string>{c.call});
  }
}

TEST_F(ProtocolTest, BrowseOpensTheTarget) {
  dispatch(lineSource, "browse http://tovra.example/aide.html");
  EXPECT_EQ(uiCalls(), std::vector<std::string>{"ui openUrl http://tovra.example/aide.html"});
}

// Plain say speaks only while the main window is in front, sayurg speaks from the background too,
// and sayi passes 1 as the first speech argument.
TEST_F(ProtocolTest, SayFlagsReachSpeech) {
  struct Case {
    const char* line;
    bool inFront;
    const char* speech;  // null when nothing is spoken
  };
  const Case cases[] = {
      {"say hello", true, "speech sayStringA 0 hello"},
      {"sayi hello", true, "speech sayStringA 1 hello"},
      {"saynh hello", true, "speech sayStringA 0 hello"},
      {"say hello", false, nullptr},
      {"sayurg hello", false, "speech sayStringA 0 hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.inFront ? " in front" : " in the background"));
    clearRecordedCalls();
    fakeUiSetMainWindowActive(c.inFront);
    dispatch(lineSource, c.line);
    // In the background only the exact plain-say speech call is checked for absence.
    if (c.speech)
      EXPECT_TRUE(hasCall(c.speech));
    else
      EXPECT_FALSE(hasCall("speech sayStringA 0 hello"));
  }
}

// A chat line starting with "//" is sent raw without those two slashes, so "//" alone sends an
// empty line. Anything else, including one slash, an inner "//", empty or 5,000-byte text, is sent
// as "input 60003|text". The result is 1 when sent.
TEST_F(ProtocolTest, ChatLines) {
  struct Case {
    std::string text;
    std::string line;
  };
  const std::string longText(5000, 'c');
  const Case cases[] = {
      {"//who", "who\n"},
      {"bonjour", "input 60003|bonjour\n"},
      {"/moi", "input 60003|/moi\n"},
      {"//", "\n"},
      {"", "input 60003|\n"},
      {"a // b", "input 60003|a // b\n"},
      {longText, "input 60003|" + longText + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(sendChatLine(c.text.c_str()), 1);
    EXPECT_EQ(current.received(), c.line);
  }
  // With no current connection, sendChatLine returns 0 and nothing is written.
  setCurrentConnection(nullptr);
  EXPECT_EQ(sendChatLine("bonjour"), 0);
  EXPECT_EQ(current.received(), "");
}

// Each key and its modifiers are combined into one number on a "key" line. The expected values
// differ only by the modifiers for keys given in the rows.
TEST_F(ProtocolTest, KeyReports) {
  struct Case {
    const char* label;
    int key;
    bool shift, ctrl, alt;
    const char* line;
  };
  const Case cases[] = {
      {"Shift+Up", KEY_UP, true, false, false, "key 294\n"},
      {"Ctrl+A", KEY_A, false, true, false, "key 577\n"},
      {"Alt+F4", KEY_F4, false, false, true, "key 1139\n"},
      {"all modifiers on Left", KEY_LEFT, true, true, true, "key 1829\n"},
      {"Applications", KEY_APPS, false, false, false, "key 93\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sendKey(c.key, c.shift, c.ctrl, c.alt);
    EXPECT_EQ(current.received(), c.line);
  }
  // With no current connection sendKey writes nothing.
  setCurrentConnection(nullptr);
  sendKey(KEY_RETURN, false, false, false);
  EXPECT_EQ(current.received(), "");
}
