/*
 * Builds the client's outgoing lines and sends each one on the current connection. sendKeyReport
 * goes through sendReply, which drops the line when there is no connection, while sendChatLine
 * returns 0 in that case.
 */
#include "net/client_lines.h"

#include <memory>

#include "base/key_codes.h"
#include "base/text.h"
#include "net/connection.h"

void sendReply(const std::string& line) {
  if (std::shared_ptr<Connection> connection = currentConnection()) sendLine(connection.get(), line.c_str());
}

int sendChatLine(const char* text) {
  std::shared_ptr<Connection> connection = currentConnection();
  if (!connection) return 0;
  text = orEmpty(text);
  // Built whole, so a line longer than the chat field allows is never cut.
  std::string line = startsWith(text, "//") ? std::string(text + 2) : "input 60003|" + std::string(text);
  line += '\n';
  sendLine(connection.get(), line.c_str());
  return 1;
}

void sendKeyReport(int keyCode, bool shift, bool ctrl, bool alt, const KeyedMenuState* keyedMenu) {
  // The modifier bits are OR'd into the key code, so the server receives a single number that
  // holds both the key and its modifiers.
  const int code = keyCode | (shift ? KEY_MOD_SHIFT : 0) | (ctrl ? KEY_MOD_CTRL : 0) | (alt ? KEY_MOD_ALT : 0);
  if (keyedMenu)
    sendReply("kem " + std::to_string(code) + "|" + std::to_string(keyedMenu->id) + "|" +
              std::to_string(keyedMenu->selected) + "|" + keyedMenu->value + "\n");
  else
    sendReply("key " + std::to_string(code) + "\n");
}
