#include "app/protocol.h"

#include <cctype>
#include <cstring>
#include <string>

#include "app/dialogs.h"
#include "base/text.h"
#include "base/ui.h"
#include "chat/history.h"
#include "download/download.h"
#include "menu/menu.h"
#include "modules/modules.h"
#include "net/client_lines.h"
#include "net/connection.h"
#include "sound/sound.h"

namespace {

void onPing(Connection&, char*) { sendReply("pong\n"); }
void onSay(Connection&, char* rest) { addChatMessage(rest, SAY_SPEAK); }
void onSayNoKeep(Connection&, char* rest) { addChatMessage(rest, SAY_SPEAK | SAY_NO_KEEP); }
void onSayInterrupt(Connection&, char* rest) { addChatMessage(rest, SAY_SPEAK | SAY_INTERRUPT); }
void onSayUrgent(Connection&, char* rest) { addChatMessage(rest, SAY_SPEAK | SAY_BACKGROUND); }
void onPlay(Connection&, char* rest) { playSound(rest, 0); }
void onPlayUrgent(Connection&, char* rest) { playSound(rest, 1); }
void onPlayOutside(Connection&, char* rest) { playSound(rest, 2); }

// A dialog or box is only shown when the line carries at least its id: without
// one there is nothing the answer could refer to. Absent later fields read as
// empty texts (the only way the server can send an empty text) or 0.
void onInput(Connection&, char* rest) {
  char* fields[4] = {};
  if (splitFields(rest, "|", fields, 4) < 1) return;
  int id = parseUnsigned(fields[0]);
  std::string title = orEmpty(fields[1]);
  std::string prompt = orEmpty(fields[2]);
  std::string initialText = orEmpty(fields[3]);
  std::string answer;
  if (!runInputDialog(appState.mainWindow, title.c_str(), prompt.c_str(), initialText.c_str(), &answer))
    return;
  sendReply("input " + std::to_string(id) + "|" + answer + "\n");
}

void onMenu(Connection&, char* rest) { menuOpen(rest); }
void onMenuItem(Connection&, char* rest) { menuUpdateItem(rest); }
void onMenuUpdate(Connection&, char* rest) { menuUpdate(rest); }
void onCloseMenu(Connection&, char*) { menuClose(1); }
void onCloseAllMenus(Connection&, char*) { menuClose(1000000); }
void onMoveMenu(Connection&, char* rest) { menuMoveTo(rest); }
void onModuleQuery(Connection&, char* rest) { queueModuleQuery(rest); }
void onBrowse(Connection&, char* rest) {
  if (isBrowseTargetAllowed(rest)) openUrl(rest);
}
void onCheckFile(Connection&, char* rest) { checkFiles(rest); }
void onPreload(Connection&, char* rest) { preloadSounds(rest); }

void onMessageBox(Connection&, char* rest) {
  char* fields[4] = {};
  if (splitFields(rest, "|", fields, 4) < 1) return;
  int id = parseUnsigned(fields[0]);
  const char* caption = orEmpty(fields[1]);
  const char* text = orEmpty(fields[2]);
  unsigned style = fields[3] ? (unsigned)parseUnsigned(fields[3]) : 0u;
  // Shown on this thread, so later server lines wait for the answer.
  appState.modalBoxOpen = 1;
  int result = uiMessageBox(appState.mainWindow, text, caption, style);
  appState.modalBoxOpen = 0;
  sendReply("msgboxresp " + std::to_string(id) + "|" + std::to_string(result) + "\n");
}

void onFocusChat(Connection&, char* rest) {
  int flags = parseInt(rest);
  const char* blank = std::strchr(rest, ' ');
  const char* text = blank ? blank + 1 : "";
  uiFocusChat(flags, text);
}

void onSoundState(Connection&, char* rest) {
  // A third field takes whatever follows the name, so that a trailing blank or an
  // extra word does not become part of the name.
  char* fields[3] = {};
  if (splitFields(rest, " ", fields, 3) < 1) return;
  int id = parseInt(fields[0]);
  int ready = isSoundReady(orEmpty(fields[1]));
  sendReply("input " + std::to_string(id) + "|" + std::to_string(ready) + "\n");
}

void onNewVersion(Connection&, char* rest) {
  // Without its marker the line names no file: nothing to offer.
  if (!*rest) return;
  offerUpdate(rest + 1, *rest != '*');
}

void onStatus(Connection& connection, char* rest) {
  int status = parseInt(rest);
  if (status >= 1) connection.loggedIn = true;
  connection.status = status;
}

void onChallenge(Connection& connection, char* rest) {
  {
    std::lock_guard<std::mutex> guard(connection.challengeLock);
    connection.challenge = rest;
  }
  connection.hasChallenge = true;
}

struct ServerCommand {
  const char* prefix;
  bool skipOneMore;  // prefixes without a trailing blank skip the blank after them
  void (*handle)(Connection& connection, char* rest);
  // A server that ends its lines with CR LF leaves a CR at the end of each line.
  // It is dropped, so that such a line does what the same line ended by LF alone
  // does, except for a module query: its text belongs to the module, as sent.
  bool keepsLineEndCr = false;
  // The handler works on what the UI thread owns (menus, the chat field, the sound
  // cache): the line is handed over once, here. Other handlers run on the
  // receiving thread and go through an entry that crosses by itself where they
  // need the UI thread (addChatMessage, playSound, isSoundReady, the dialogs), or
  // wait there for the player (message boxes) or the network (downloads).
  bool onUiThread = false;
};

// Tested in this order; the first match decides.
const ServerCommand serverCommands[] = {
    {"ping", false, onPing},
    {"say ", false, onSay},
    {"saynh ", false, onSayNoKeep},
    {"sayi ", false, onSayInterrupt},
    {"sayurg ", false, onSayUrgent},
    {"play ", false, onPlay},
    {"playurg ", false, onPlayUrgent},
    {"playow ", false, onPlayOutside},
    {"input ", false, onInput},
    {"menu ", false, onMenu, false, true},
    {"uitem ", false, onMenuItem, false, true},
    {"umenu ", false, onMenuUpdate, false, true},
    {"close menu", false, onCloseMenu, false, true},
    {"close all menus", false, onCloseAllMenus, false, true},
    {"movem", true, onMoveMenu, false, true},
    {"dllq ", false, onModuleQuery, true},
    {"browse ", false, onBrowse},
    {"checkfile ", false, onCheckFile},
    {"preload ", false, onPreload, false, true},
    {"msgbox", true, onMessageBox},
    {"focuschat ", false, onFocusChat, false, true},
    {"soundstate", true, onSoundState},
    {"newVersion", true, onNewVersion},
    {"status ", false, onStatus},
    {"challenge", true, onChallenge},
};
constexpr int serverCommandCount = (int)(sizeof serverCommands / sizeof serverCommands[0]);

}  // namespace

namespace {

bool startsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (std::tolower((unsigned char)*text) != std::tolower((unsigned char)*prefix)) return false;
  return true;
}

// Documents the shell opens in a viewer; a program, script, shortcut or help file
// would run with the player's rights.
bool hasDocumentExtension(const char* name) {
  static const char* const extensions[] = {".txt", ".htm", ".html", ".pdf", ".rtf", ".doc", ".docx", ".odt"};
  const char* dot = std::strrchr(name, '.');
  if (!dot || std::strpbrk(dot, "/\\")) return false;
  for (const char* extension : extensions)
    if (std::strlen(dot) == std::strlen(extension) && startsWithNoCase(dot, extension)) return true;
  return false;
}

}  // namespace

bool isBrowseTargetAllowed(const char* target) {
  if (!target || !*target) return false;
  for (const char* p = target; *p; ++p)
    if ((unsigned char)*p < 0x20) return false;
  if (startsWithNoCase(target, "http://") || startsWithNoCase(target, "https://") ||
      startsWithNoCase(target, "mailto:"))
    return true;
  return isSafeDownloadName(target) && hasDocumentExtension(target);
}

int findServerCommand(char* line, char** rest) {
  for (int i = 0; i < serverCommandCount; ++i) {
    const ServerCommand& command = serverCommands[i];
    if (!startsWith(line, command.prefix)) continue;
    char* after = line + std::strlen(command.prefix);
    // Never past the terminator when the line ends right after the prefix.
    if (command.skipOneMore && *after) ++after;
    *rest = after;
    return i + 1;
  }
  *rest = nullptr;
  return 0;
}

void dispatchServerLine(Connection& connection, char* line) {
  char* rest = nullptr;
  int row = findServerCommand(line, &rest);
  if (!row) return;
  const ServerCommand& command = serverCommands[row - 1];
  if (!command.keepsLineEndCr) {
    const size_t length = std::strlen(rest);
    if (length > 0 && rest[length - 1] == '\r') rest[length - 1] = '\0';
  }
  if (command.onUiThread)
    runOnUiThread([&] { command.handle(connection, rest); });
  else
    command.handle(connection, rest);
}
