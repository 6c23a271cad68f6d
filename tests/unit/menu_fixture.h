// Shared by the menu and key routing tests: a clean menu stack and list with the
// current connection on a socket pair, and the recorded calls boiled down to the
// events a player notices.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/protocol.h"
#include "app/ui_native.h"
#include "base/recorder.h"
#include "base/state.h"
#include "menu/menu.h"
#include "menu/menu_list_native.h"
#include "paired_connection.h"

namespace menutest {

using testsupport::PairedConnection;

inline WindowHandle const kList = (WindowHandle)0x10;
inline WindowHandle const kHistory = (WindowHandle)0x20;
inline WindowHandle const kChat = (WindowHandle)0x30;

// Runs one server line through the dispatcher, as the receiving thread does.
inline void serverLine(const std::string& text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  Connection source;
  dispatchServerLine(source, line.data());
}

// The recorded calls as events, in order: "sound NAME" for a sound played (NAME is
// "menubounds" or one of the test's sounds, which all start with "snd"), "select N"
// for a list selection, "say I TEXT" for speech, "beep F" for a beep. One play may
// leave several audio records; only the first that names the sound counts.
inline std::vector<std::string> playerEvents() {
  std::vector<std::string> events;
  std::string lastSound;
  for (const std::string& record : recordedCalls()) {
    const std::string call = record.substr(record.find(' ') + 1);
    if (call.rfind("audio ", 0) == 0) {
      std::string name;
      for (const char* start : {"menubounds", "snd"}) {
        size_t at = call.find(start);
        if (at == std::string::npos) continue;
        size_t end = at;
        while (end < call.size() && (std::isalnum((unsigned char)call[end]) || call[end] == '_')) ++end;
        name = call.substr(at, end - at);
        break;
      }
      // A play that loads the sound and then plays it names it in one record only.
      if (!name.empty() && name != lastSound) events.push_back("sound " + name);
      lastSound = name;
      continue;
    }
    lastSound.clear();
    if (call.rfind("ui listSelect ", 0) == 0) events.push_back("select " + call.substr(14));
    else if (call.rfind("speech sayStringA ", 0) == 0) events.push_back("say " + call.substr(18));
    else if (call.rfind("ui beep ", 0) == 0) events.push_back("beep " + call.substr(8, call.find(' ', 8) - 8));
  }
  return events;
}

inline std::vector<std::string> events(std::initializer_list<const char*> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// Fresh state for every test: no menu, an empty list, the three controls, no
// modifiers, and `connection` as the current connection.
inline void resetMenuWorld(PairedConnection& connection) {
  appState.menuList = kList;
  appState.historyEdit = kHistory;
  appState.chatEdit = kChat;
  menuClose(1000000);
  fakeMenuListReset();
  fakeUiReset();
  appState.shiftDown = appState.ctrlDown = appState.altDown = 0;
  appState.listClickButton = 0;
  appState.modalBoxOpen = 0;
  setCurrentConnection(connection.connection);
  clearRecordedCalls();
}

}  // namespace menutest
