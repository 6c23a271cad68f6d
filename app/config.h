// config.ini: settings and the server list.
#pragma once
#include <string>

#include "app/state.h"

void setDefaultConfig();
void loadConfig(const char* path);
void saveConfig(const char* path);
// Keeps the server list usable: adds the built-in entry when the list is empty and
// brings serverIndex back to 0 when it designates no entry.
void ensureValidServer();
// The entry at serverIndex (valid once ensureValidServer has run).
ServerEntry& selectedServer();
// The built-in default server.
ServerEntry defaultServerEntry();
