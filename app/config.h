// config.ini: settings and the server list.
#pragma once
#include <string>

#include "base/state.h"

void setDefaultConfig();
// An empty path counts as a file that cannot be opened: defaults, and nothing saved.
void loadConfig(const char* path);
void saveConfig(const char* path);
// Keeps the server list usable: adds the built-in entry when the list is empty and
// brings serverIndex back to 0 when it designates no entry.
void ensureValidServer();
// The entry at serverIndex (valid once ensureValidServer has run).
ServerEntry& selectedServer();
// The built-in default server.
ServerEntry defaultServerEntry();

// Fills dataFolder with "<appData>\KorvelanTovra\" and configPath with
// "<appData>\KorvelanTovra\config.ini". When configPath would pass 299 characters
// (or appData is null) it refuses: returns false with both paths empty, so the
// program runs on the built-in defaults and saves nothing rather than use a cut path.
bool buildConfigPaths(const char* appData, std::string* dataFolder, std::string* configPath);
// Empties the user name and password of the selected entry when rememberPasswords
// is 0; the shutdown calls it before the final saveConfig.
void forgetCredentialsUnlessRemembered();
