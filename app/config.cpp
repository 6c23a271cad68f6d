#include "app/config.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/text.h"

namespace {

const char* const kDefaultHost = "tovra.korvelan.fr";

// Longest configPath: the start-up buffer holds 300 characters with the terminator.
const size_t kMaxConfigPath = 299;

// One read gives at most 510 characters; a longer line goes on in the next read,
// which is then taken for a line of its own.
const int kReadPiece = 510;

const int kServerFields = 10;

std::string formatFloat(float value) {
  // "%.5g" of the value promoted to double, written with "." whatever the C
  // runtime's locale (printf would use the locale's decimal point).
  char buffer[64];
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, (double)value, std::chars_format::general, 5);
  return std::string(buffer, result.ptr);
}

void appendServerRecord(char* value) {
  char* fields[kServerFields] = {};
  // A run of commas is one separator, so an empty field vanishes and the later
  // ones move up; with more than ten fields the password keeps the rest, commas
  // included.
  int count = splitFields(value, ",", fields, kServerFields);
  auto field = [&](int i) { return i < count ? fields[i] : ""; };
  ServerEntry entry;
  entry.name = field(0);
  entry.host = field(1);
  entry.port = parseUnsigned(field(2));
  entry.aboutUrl = field(3);
  entry.registerUrl = field(4);
  entry.lostPasswordUrl = field(5);
  entry.downloadHost = field(6);
  entry.downloadPath = field(7);
  entry.userName = field(8);
  entry.password = field(9);
  appState.serverList.push_back(std::move(entry));
}

void applyConfigLine(char* line) {
  char first = line[0];
  if (first == '\n' || first == '\r' || first == ' ' || first == '#' || first == ';') return;
  char* equals = std::strchr(line, '=');
  if (!equals) return;
  *equals = '\0';
  const char* key = line;
  char* value = equals + 1;

  size_t n = std::strlen(value);
  if (n > 2 && value[n - 2] == '\r') value[n - 2] = '\0';
  else if (n > 1 && value[n - 1] == '\n') value[n - 1] = '\0';

  if (std::strcmp(key, "language") == 0) {
    size_t length = 0;
    while (length < 2 && value[length]) ++length;
    appState.language.assign(value, length);
  } else if (std::strcmp(key, "sound.volume") == 0) {
    appState.soundVolume = (float)parseFloat(value);
  } else if (std::strcmp(key, "sound.device") == 0) {
    appState.outputDevice = parseInt(value);
  } else if (std::strcmp(key, "streams.volume") == 0) {
    appState.streamVolume = (float)parseFloat(value);
  } else if (std::strcmp(key, "log.on") == 0) {
    appState.logEnabled = parseInt(value) != 0;
  } else if (std::strcmp(key, "screenreader") == 0) {
    appState.screenReader = parseInt(value);
  } else if (std::strcmp(key, "confirmonexit") == 0) {
    appState.confirmOnExit = parseInt(value) != 0;
  } else if (std::strcmp(key, "server.default") == 0) {
    appState.serverIndex = parseUnsigned(value);
  } else if (std::strcmp(key, "server.rememberpasswords") == 0) {
    appState.rememberPasswords = parseInt(value) != 0;
  } else if (std::strcmp(key, "streams.allow") == 0) {
    appState.streamsAllowed = parseInt(value) != 0;
  } else if (std::strcmp(key, "server") == 0) {
    appendServerRecord(value);
  }
}

std::string formatConfig() {
  std::string text;
  text += "language=" + appState.language + "\r\n";
  text += "server.default=" + std::to_string(appState.serverIndex) + "\r\n";
  text += "sound.device=" + std::to_string(appState.outputDevice) + "\r\n";
  text += "sound.volume=" + formatFloat(appState.soundVolume) + "\r\n";
  text += "streams.allow=" + std::to_string(appState.streamsAllowed) + "\r\n";
  text += "streams.volume=" + formatFloat(appState.streamVolume) + "\r\n";
  text += "screenreader=" + std::to_string(appState.screenReader) + "\r\n";
  text += "log.on=" + std::to_string(appState.logEnabled) + "\r\n";
  text += "confirmonexit=" + std::to_string(appState.confirmOnExit) + "\r\n";
  text += "server.rememberpasswords=" + std::to_string(appState.rememberPasswords) + "\r\n";
  for (const ServerEntry& s : appState.serverList) {
    text += "server=" + s.name + "," + s.host + "," + std::to_string(s.port) + "," + s.aboutUrl + "," +
            s.registerUrl + "," + s.lostPasswordUrl + "," + s.downloadHost + "," + s.downloadPath + "," +
            s.userName + "," + s.password + "\r\n";
  }
  return text;
}

}  // namespace

ServerEntry defaultServerEntry() {
  ServerEntry entry;
  entry.name = "Le Tovra";
  entry.host = kDefaultHost;
  entry.port = 1321;
  entry.aboutUrl = std::string("http://") + kDefaultHost + "/fr/about";
  entry.registerUrl = std::string("http://") + kDefaultHost + "/fr/register";
  entry.lostPasswordUrl = std::string("http://") + kDefaultHost + "/fr/lostpassword";
  entry.downloadHost = kDefaultHost;
  entry.downloadPath = "/autodl";
  return entry;
}

void setDefaultConfig() {
  static_cast<Settings&>(appState) = Settings{};
  appState.screenReader = SCREEN_READER_WITHOUT_FILE;
  appState.serverList.push_back(defaultServerEntry());
}

void loadConfig(const char* path) {
  // Binary mode: the line-end rules then see the same bytes on every platform.
  FILE* file = (path && *path) ? std::fopen(path, "rb") : nullptr;
  if (!file) {
    setDefaultConfig();
    return;
  }
  char buffer[512];
  while (std::fgets(buffer, kReadPiece + 1, file)) applyConfigLine(buffer);
  std::fclose(file);
}

void saveConfig(const char* path) {
  if (!path || !*path) return;
  FILE* file = std::fopen(path, "wb");
  if (!file) return;
  std::string text = formatConfig();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

void ensureValidServer() {
  if (appState.serverList.empty()) appState.serverList.push_back(defaultServerEntry());
  if (appState.serverIndex < 0 || (size_t)appState.serverIndex >= appState.serverList.size())
    appState.serverIndex = 0;
}

ServerEntry& selectedServer() {
  // Writes nothing once start-up has made the list valid; it only keeps an index
  // that went wrong from reaching past the list.
  ensureValidServer();
  return appState.serverList[appState.serverIndex];
}

bool buildConfigPaths(const char* appData, std::string* dataFolder, std::string* configPath) {
  dataFolder->clear();
  configPath->clear();
  if (!appData) return false;
  std::string folder = std::string(appData) + "\\KorvelanTovra\\";
  std::string config = folder + "config.ini";
  if (config.size() > kMaxConfigPath) return false;
  *dataFolder = folder;
  *configPath = config;
  return true;
}

void forgetCredentialsUnlessRemembered() {
  if (appState.rememberPasswords) return;
  ServerEntry& entry = selectedServer();
  entry.userName.clear();
  entry.password.clear();
}
