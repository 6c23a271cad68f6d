/*
 * Unit tests for the config loader and saver working on the global appState. Each load case resets
 * the settings, writes text into a fresh temporary folder, loads it with loadConfig and compares
 * the whole Settings value with defaults changed by a per-case lambda. Saving goes through
 * saveConfig to a file read back byte for byte. Further tests cover float formatting and the
 * locale, index mending by ensureValidServer and selectedServer, forgetting credentials, and the
 * length limit of buildConfigPaths. SetUp and TearDown both reset the settings so no test sees
 * another's state.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/state.h"

namespace {

// The settings and server list, compared as one value so that a case also shows
// that nothing else changed.
Settings captureSettings(const AppState& state) { return state; }

// Assigns only the Settings part of appState through a base reference; members AppState adds
// beyond Settings are left untouched.
void restoreSettings(const Settings& s) { static_cast<Settings&>(appState) = s; }

// The trace prefixes any mismatch with the entry's index, so a failure inside a list names which
// server differs.
void expectServer(const ServerEntry& actual, const ServerEntry& expected, size_t index) {
  SCOPED_TRACE("server " + std::to_string(index));
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.host, expected.host);
  EXPECT_EQ(actual.port, expected.port);
  EXPECT_EQ(actual.aboutUrl, expected.aboutUrl);
  EXPECT_EQ(actual.registerUrl, expected.registerUrl);
  EXPECT_EQ(actual.lostPasswordUrl, expected.lostPasswordUrl);
  EXPECT_EQ(actual.downloadHost, expected.downloadHost);
  EXPECT_EQ(actual.downloadPath, expected.downloadPath);
  EXPECT_EQ(actual.userName, expected.userName);
  EXPECT_EQ(actual.password, expected.password);
}

// Every field is compared on its own so a failure names the field. The ASSERT returns from this
// helper only, before the loop would index past the shorter list.
void expectSettings(const Settings& actual, const Settings& expected) {
  EXPECT_EQ(actual.soundVolume, expected.soundVolume);
  EXPECT_EQ(actual.streamVolume, expected.streamVolume);
  EXPECT_EQ(actual.outputDevice, expected.outputDevice);
  EXPECT_EQ(actual.language, expected.language);
  EXPECT_EQ(actual.serverIndex, expected.serverIndex);
  EXPECT_EQ(actual.logEnabled, expected.logEnabled);
  EXPECT_EQ(actual.rememberPasswords, expected.rememberPasswords);
  EXPECT_EQ(actual.confirmOnExit, expected.confirmOnExit);
  EXPECT_EQ(actual.streamsAllowed, expected.streamsAllowed);
  EXPECT_EQ(actual.screenReader, expected.screenReader);
  ASSERT_EQ(actual.serverList.size(), expected.serverList.size());
  for (size_t i = 0; i < actual.serverList.size(); ++i) expectServer(actual.serverList[i], expected.serverList[i], i);
}

// Arguments follow the field order of a server= record, so the expectations read in the same order
// as the text they check.
ServerEntry makeServer(const char* name, const char* host, int port, const char* about, const char* reg,
                       const char* lost, const char* dlHost, const char* dlPath, const char* user,
                       const char* password) {
  ServerEntry e;
  e.name = name;
  e.host = host;
  e.port = port;
  e.aboutUrl = about;
  e.registerUrl = reg;
  e.lostPasswordUrl = lost;
  e.downloadHost = dlHost;
  e.downloadPath = dlPath;
  e.userName = user;
  e.password = password;
  return e;
}

// Each test gets its own empty folder under the system temp directory, and the settings are reset
// on both sides of it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    restoreSettings(Settings{});
    std::random_device random;
    // create_directory returns false for a name that already exists, so a collision simply tries
    // another random name, up to 100 times.
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      std::filesystem::path candidate =
          std::filesystem::temp_directory_path() / ("tovra-config-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) dir_ = candidate;
    }
    // Without a folder every path() below would point into the temp root, so the test stops here.
    ASSERT_FALSE(dir_.empty());
  }
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  void TearDown() override {
    restoreSettings(Settings{});
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Binary mode keeps "\r\n" and lone "\n" exactly as given, with no text-mode translation, which
  // the line-end cases depend on.
  std::string writeFile(const char* name, const std::string& bytes) const {
    std::string p = path(name);
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p;
  }

  // Reads the whole file as raw bytes; a missing file gives an empty string.
  static std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Loads `text` as config.ini into the before-reading state.
  void load(const std::string& text) {
    // The reset matters because the loader only changes the keys present, and each case expects
    // every other field at its Settings{} value.
    restoreSettings(Settings{});
    loadConfig(writeFile("config.ini", text).c_str());
  }

  // Each call overwrites saved.ini in the test folder and returns its bytes.
  std::string saved() {
    std::string p = path("saved.ini");
    saveConfig(p.c_str());
    return readFile(p);
  }

  std::filesystem::path dir_;
};

// All ten fields are filled, so nothing shifts; this record is reused by the round-trip test.
const char kFullRecord[] =
    "server=Alpha,alpha.example,4000,http://a/about,http://a/reg,http://a/lost,dl.a,/files,bob,secret";

// expect receives a default Settings and applies the changes that the text is meant to make.
struct LoadCase {
  const char* label;
  std::string text;
  std::function<void(Settings&)> expect;
};

TEST_F(ConfigTest, LoaderCases) {
  const std::vector<LoadCase> cases = {
      {"log.on 5 alone: other fields untouched, screenReader -1, no server",
       "log.on=5\r\n", [](Settings& s) { s.logEnabled = 1; }},
      {"empty file", "", [](Settings&) {}},
      {"every key",
       "language=en\r\nserver.default=2\r\nsound.device=3\r\nsound.volume=0.5\r\nstreams.allow=0\r\n"
       "streams.volume=0.75\r\nscreenreader=4\r\nlog.on=1\r\nconfirmonexit=0\r\n"
       "server.rememberpasswords=0\r\n",
       [](Settings& s) {
         s.language = "en";
         s.serverIndex = 2;
         s.outputDevice = 3;
         s.soundVolume = 0.5f;
         s.streamsAllowed = 0;
         s.streamVolume = 0.75f;
         // screenreader is stored as the number read, with no check against the reader count.
         s.screenReader = 4;
         s.logEnabled = 1;
         s.confirmOnExit = 0;
         s.rememberPasswords = 0;
       }},
      {"key given twice takes the last value", "sound.volume=0.5\r\nlog.on=1\r\nsound.volume=0.8\r\n",
       [](Settings& s) {
         // sound.volume appears twice and only the later 0.8 survives; the log.on between them
         // still applies.
         s.soundVolume = 0.8f;
         s.logEnabled = 1;
       }},
      {"LF alone ends a line", "sound.device=7\nscreenreader=2\n",
       [](Settings& s) {
         s.outputDevice = 7;
         s.screenReader = 2;
       }},
      {"last line without line end", "confirmonexit=0\r\nlanguage=de",
       [](Settings& s) {
         s.confirmOnExit = 0;
         s.language = "de";
       }},
      {"server lines starting with # or space, and Server, are ignored",
       "#server=A,a,1\r\n server=B,b,2\r\nServer=C,c,3\r\n", [](Settings&) {}},
      {"comments, blank lines and lines without = are skipped",
       "\r\n\n;log.on=1\r\n#log.on=1\r\n log.on=1\r\nlog.on\r\nscreenreader=3\r\n",
       [](Settings& s) { s.screenReader = 3; }},
      {"keys are exact: case, spaces and unknown keys", "LOG.ON=1\r\nlog.on =1\r\nlog.onx=1\r\nvolume=0\r\n",
       [](Settings&) {}},
      {"value is everything after the first =", "language==x\r\nsound.device= 5=6\r\n",
       [](Settings& s) {
         // Only the first '=' splits key from value, so "language==x" keeps "=x".
         s.language = "=x";
         // " 5=6": leading space is skipped and reading stops at '=', giving 5.
         s.outputDevice = 5;
       }},
      {"language keeps two characters", "language=english\r\n", [](Settings& s) { s.language = "en"; }},
      {"language may be empty at the end of the file", "language=", [](Settings& s) { s.language = ""; }},
      {"a value that is a CR LF alone keeps the CR", "language=\r\n", [](Settings& s) { s.language = "\r"; }},
      {"a value that is an LF alone keeps it", "language=\n", [](Settings& s) { s.language = "\n"; }},
      {"a CR without LF at the end of the file stays", "language=x\r", [](Settings& s) { s.language = "x\r"; }},
      {"numbers read like the C library",
       "sound.device=  -3xyz\r\nscreenreader=abc\r\nstreams.volume=.5e1\r\nsound.volume=-0.2\r\n",
       [](Settings& s) {
         // Numbers parse like strtol and strtod: "  -3xyz" gives -3, "abc" gives 0, ".5e1" gives
         // 5, and the negative volume is kept.
         s.outputDevice = -3;
         s.screenReader = 0;
         s.streamVolume = 5.0f;
         s.soundVolume = -0.2f;
       }},
      {"volumes are not clamped here", "sound.volume=1.5\r\nstreams.volume=7\r\n",
       [](Settings& s) {
         s.soundVolume = 1.5f;
         s.streamVolume = 7.0f;
       }},
      {"flags: any non-zero is 1, text is 0",
       "log.on=-2\r\nstreams.allow=x\r\nconfirmonexit=0009\r\nserver.rememberpasswords=00\r\n",
       [](Settings& s) {
         // Flags read an integer and keep 1 for anything non-zero: -2 and 0009 give 1, "x" and
         // "00" give 0.
         s.logEnabled = 1;
         s.streamsAllowed = 0;
         s.confirmOnExit = 1;
         s.rememberPasswords = 0;
       }},
      {"server.default is read unsigned", "server.default=-1\r\n", [](Settings& s) { s.serverIndex = -1; }},
      {"server.default saturates", "server.default=99999999999\r\n", [](Settings& s) { s.serverIndex = -1; }},
      {"full record", std::string(kFullRecord) + "\r\n",
       [](Settings& s) {
         // With all ten fields present each lands in its own member.
         s.serverList.push_back(makeServer("Alpha", "alpha.example", 4000, "http://a/about", "http://a/reg",
                                        "http://a/lost", "dl.a", "/files", "bob", "secret"));
       }},
      {"empty fourth field moves later fields up",
       "server=Alpha,alpha.example,4000,,http://a/reg,http://a/lost,dl.a,/files,bob,secret\r\n",
       [](Settings& s) {
         s.serverList.push_back(makeServer("Alpha", "alpha.example", 4000, "http://a/reg", "http://a/lost", "dl.a",
                                        "/files", "bob", "secret", ""));
       }},
      {"missing trailing fields are empty, port 0", "server=Solo\r\n",
       [](Settings& s) { s.serverList.push_back(makeServer("Solo", "", 0, "", "", "", "", "", "", "")); }},
      {"record without user name and password", "server=N,h,5,a,r,l,d,p,,\r\n",
       [](Settings& s) { s.serverList.push_back(makeServer("N", "h", 5, "a", "r", "l", "d", "p", "", "")); }},
      {"leading commas and runs are one separator", "server=,,N,,,h,7\r\n",
       [](Settings& s) { s.serverList.push_back(makeServer("N", "h", 7, "", "", "", "", "", "", "")); }},
      {"text after the tenth field stays in the password", "server=N,h,5,a,r,l,d,p,u,pw,with,commas\r\n",
       [](Settings& s) { s.serverList.push_back(makeServer("N", "h", 5, "a", "r", "l", "d", "p", "u", "pw,with,commas")); }},
      {"unreadable port is 0", "server=N,h,port,a\r\n",
       [](Settings& s) { s.serverList.push_back(makeServer("N", "h", 0, "a", "", "", "", "", "", "")); }},
      {"every server line adds an entry, in file order", "server=A,a,1\r\nlog.on=1\r\nserver=B,b,2\r\nserver=A,a,1\r\n",
       [](Settings& s) {
         // A non-server line between records still applies, and the repeated record is kept as a
         // third entry rather than merged.
         s.logEnabled = 1;
         s.serverList.push_back(makeServer("A", "a", 1, "", "", "", "", "", "", ""));
         s.serverList.push_back(makeServer("B", "b", 2, "", "", "", "", "", "", ""));
         s.serverList.push_back(makeServer("A", "a", 1, "", "", "", "", "", "", ""));
       }},
      {"high bytes are kept as they are", "server=Caf\xe9,h\xe9,1,,,,,,\xc9lise,\xff\r\n",
       [](Settings& s) { s.serverList.push_back(makeServer("Caf\xe9", "h\xe9", 1, "\xc9lise", "\xff", "", "", "", "", "")); }},
  };
  // The trace names the failing case; load resets the settings first, so the cases are
  // independent.
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    load(c.text);
    Settings expected = Settings{};
    c.expect(expected);
    expectSettings(captureSettings(appState), expected);
  }
}

// Unlike an empty file, which leaves the list empty and screenReader at its Settings{} value, a
// missing file gives screenReader 0 and the one built-in server.
TEST_F(ConfigTest, MissingFileGivesDefaultsWithScreenReaderZero) {
  loadConfig(path("absent.ini").c_str());
  Settings expected = Settings{};
  expected.screenReader = 0;
  expected.serverList.push_back(makeServer("Le Tovra", "tovra.korvelan.fr", 1321, "http://tovra.korvelan.fr/fr/about",
                                        "http://tovra.korvelan.fr/fr/register",
                                        "http://tovra.korvelan.fr/fr/lostpassword", "tovra.korvelan.fr", "/autodl",
                                        "", ""));
  expectSettings(captureSettings(appState), expected);
}

// An empty path is treated like a missing file. The saveConfig call checks only that nothing
// throws or crashes.
TEST_F(ConfigTest, EmptyPathCountsAsNoFile) {
  loadConfig("");
  EXPECT_EQ(appState.screenReader, 0);
  ASSERT_EQ(appState.serverList.size(), 1u);
  saveConfig("");  // must not write anywhere nor fail
}

// A piece of 510 characters is read at a time; the rest of a longer line is taken
// for a line of its own.
TEST_F(ConfigTest, LongLinesAreReadInPieces) {
  struct PieceCase {
    const char* label;
    std::string text;
    std::function<void(Settings&)> expect;
  };
  // Traces: "#" plus 509 'a' fills a 510-character comment piece, and the rest "sound.volume=0.5"
  // is read as its own line. In the cut server record, "server=" plus 500 'n' plus ",ho" makes
  // 510, so host is "ho" and the rest "st,77" has no '=' and is skipped.
  const std::vector<PieceCase> cases = {
      {"comment piece then a key in the rest of the line",
       "#" + std::string(509, 'a') + "sound.volume=0.5\r\n", [](Settings& s) { s.soundVolume = 0.5f; }},
      {"a key right after the first 510 characters is applied",
       "language=" + std::string(501, 'x') + "log.on=1\r\n",
       [](Settings& s) {
         // "language=" (9) plus 501 'x' is exactly 510 characters; the value keeps two, and the
         // rest "log.on=1" is read as a separate line.
         s.language = "xx";
         s.logEnabled = 1;
       }},
      {"a rest that starts with a space is skipped",
       "#" + std::string(509, 'a') + " log.on=1\r\n", [](Settings&) {}},
      {"510 characters then CR LF: the line end alone is a skipped line",
       "language=" + std::string(501, 'y') + "\r\nlog.on=1\r\n",
       [](Settings& s) {
         // The piece ends just before "\r\n", so the line end is read as an empty piece and
         // skipped, and the next line is read normally.
         s.language = "yy";
         s.logEnabled = 1;
       }},
      {"509 characters then CR LF: the CR stays in the first piece's value",
       "server=" + std::string(502, 'n') + "\r\nlog.on=1\r\n",
       [](Settings& s) {
         // "server=" (7) plus 502 'n' is 509 characters, so the CR is the 510th and stays in the
         // name; the leftover "\n" is skipped.
         s.logEnabled = 1;
         s.serverList.push_back(makeServer((std::string(502, 'n') + "\r").c_str(), "", 0, "", "", "", "", "", "", ""));
       }},
      {"long server record cut in the middle of a field",
       "server=" + std::string(500, 'n') + ",host,77\r\n",
       [](Settings& s) { s.serverList.push_back(makeServer(std::string(500, 'n').c_str(), "ho", 0, "", "", "", "", "", "", "")); }},
  };
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.label);
    load(c.text);
    Settings expected = Settings{};
    c.expect(expected);
    expectSettings(captureSettings(appState), expected);
  }
}

// The saved default is eleven CRLF lines in a fixed key order; the built-in server record ends in
// ",," because its user name and password are empty.
TEST_F(ConfigTest, DefaultFileIsElevenLinesByteExact) {
  setDefaultConfig();
  EXPECT_EQ(saved(),
            "language=fr\r\n"
            "server.default=0\r\n"
            "sound.device=-1\r\n"
            "sound.volume=1\r\n"
            "streams.allow=1\r\n"
            "streams.volume=0.25\r\n"
            "screenreader=0\r\n"
            "log.on=0\r\n"
            "confirmonexit=1\r\n"
            "server.rememberpasswords=1\r\n"
            "server=Le Tovra,tovra.korvelan.fr,1321,http://tovra.korvelan.fr/fr/about,"
            "http://tovra.korvelan.fr/fr/register,http://tovra.korvelan.fr/fr/lostpassword,"
            "tovra.korvelan.fr,/autodl,,\r\n");
}

// Loading then saving must give the same bytes: high bytes, port 65535, spaces and punctuation in
// the password, screenreader -1, and volumes 0.3 and 0.015 that five significant digits bring back
// unchanged.
TEST_F(ConfigTest, FullFileRoundTripsByteExact) {
  const std::string text = std::string(
                               "language=en\r\n"
                               "server.default=1\r\n"
                               "sound.device=2\r\n"
                               "sound.volume=0.3\r\n"
                               "streams.allow=0\r\n"
                               "streams.volume=0.015\r\n"
                               "screenreader=-1\r\n"
                               "log.on=1\r\n"
                               "confirmonexit=0\r\n"
                               "server.rememberpasswords=0\r\n") +
                           kFullRecord +
                           "\r\n"
                           "server=B\xe9ta,10.0.0.2,65535,about,reg,lost,dlhost,/dl,\xe9milie,p@ss w0rd!\r\n";
  load(text);
  EXPECT_EQ(saved(), text);
}

TEST_F(ConfigTest, FloatsAreWrittenWithFiveSignificantDigits) {
  struct FloatCase {
    const char* label;
    float value;
    const char* expected;
  };
  const FloatCase cases[] = {
      {"0.3 as a float", 0.3f, "0.3"},
      {"0.1 as a float", 0.1f, "0.1"},
      {"default stream volume", 0.25f, "0.25"},
      {"one", 1.0f, "1"},
      {"zero", 0.0f, "0"},
      {"rounded to five digits", 0.123456f, "0.12346"},
      {"negative", -0.2f, "-0.2"},
      {"small uses exponent", 0.00001f, "1e-05"},
      {"large uses exponent", 123456.0f, "1.2346e+05"},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.label);
    appState.soundVolume = c.value;
    appState.streamVolume = c.value;
    std::string text = saved();
    // Matching with the surrounding line ends pins the whole value, so "0.3" cannot pass as the
    // prefix of a longer number.
    EXPECT_NE(text.find(std::string("\r\nsound.volume=") + c.expected + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\r\nstreams.volume=") + c.expected + "\r\n"), std::string::npos) << text;
  }
}

// A library that shares the C runtime may switch it to a locale with a decimal comma.
TEST_F(ConfigTest, FloatsIgnoreTheLocale) {
  // Locale names differ between systems, so several spellings are tried and the first one
  // setlocale accepts is used.
  const char* names[] = {"fr_FR.UTF-8", "fr_FR.utf8", "de_DE.UTF-8", "de_DE.utf8", "French", "fr_FR"};
  // Copied into a string because the text setlocale returns may be overwritten by the next
  // setlocale call.
  std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const char* found = nullptr;
  for (const char* name : names)
    if (std::setlocale(LC_NUMERIC, name)) {
      found = name;
      break;
    }
  // GTEST_SKIP returns from the test, so nothing below runs without a decimal-comma locale.
  if (!found) GTEST_SKIP() << "no locale with a decimal comma installed";
  load("sound.volume=0.3\r\nstreams.volume=0.5\r\n");
  float read = appState.soundVolume;
  std::string text = saved();
  // The previous locale is restored before checking, so later tests run in it whatever the
  // results.
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(read, 0.3f) << found;
  EXPECT_NE(text.find("\r\nsound.volume=0.3\r\n"), std::string::npos) << found;
  EXPECT_NE(text.find("\r\nstreams.volume=0.5\r\n"), std::string::npos) << found;
}

TEST_F(ConfigTest, SaveReplacesTheWholeFile) {
  // 5000 bytes is longer than the default output, so any tail of the old content left after saving
  // would show up as a 'z'.
  std::string p = writeFile("config.ini", std::string(5000, 'z'));
  setDefaultConfig();
  saveConfig(p.c_str());
  std::string text = readFile(p);
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(text.rfind("language=fr\r\n", 0), 0u);
  EXPECT_EQ(text.find('z'), std::string::npos);
}

TEST_F(ConfigTest, SaveToUnwritablePlaceDoesNothing) {
  setDefaultConfig();
  // The parent folder does not exist; saving must neither write the file nor create the folder.
  std::string p = path("missing-folder/config.ini");
  saveConfig(p.c_str());
  EXPECT_FALSE(std::filesystem::exists(p));
  EXPECT_FALSE(std::filesystem::exists(path("missing-folder")));
}

// The loader alone keeps the stale index 3 with an empty list; ensureValidServer adds the built-in
// entry and moves the index back to 0.
TEST_F(ConfigTest, LoaderLeavesAnEmptyListAndEnsureValidServerMendsIt) {
  load("log.on=1\r\nserver.default=3\r\n");
  EXPECT_TRUE(appState.serverList.empty());
  EXPECT_EQ(appState.serverIndex, 3);
  ensureValidServer();
  ASSERT_EQ(appState.serverList.size(), 1u);
  expectServer(appState.serverList[0], defaultServerEntry(), 0);
  EXPECT_EQ(appState.serverIndex, 0);
  // The mended list is what the final save writes back.
  std::string text = saved();
  EXPECT_NE(text.find("\r\nserver=Le Tovra,tovra.korvelan.fr,1321,"), std::string::npos) << text;
}

TEST_F(ConfigTest, EnsureValidServerCases) {
  struct IndexCase {
    const char* label;
    int servers;
    int index;
    size_t expectedServers;
    int expectedIndex;
  };
  // Any index outside 0..count-1, including count itself and the most negative int, becomes 0; an
  // empty list gains the built-in entry.
  const IndexCase cases[] = {
      {"empty list gets the built-in entry", 0, 0, 1, 0},
      {"empty list and a stale index", 0, 5, 1, 0},
      {"valid index kept", 3, 2, 3, 2},
      {"first entry kept", 3, 0, 3, 0},
      {"index equal to count", 3, 3, 3, 0},
      {"negative index", 2, -1, 2, 0},
      {"most negative index", 2, INT32_MIN, 2, 0},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.label);
    appState.serverList.clear();
    for (int i = 0; i < c.servers; ++i)
      appState.serverList.push_back(makeServer(("S" + std::to_string(i)).c_str(), "h", i, "", "", "", "", "", "", ""));
    appState.serverIndex = c.index;
    ensureValidServer();
    EXPECT_EQ(appState.serverList.size(), c.expectedServers);
    EXPECT_EQ(appState.serverIndex, c.expectedIndex);
    // Comparing addresses checks that selectedServer returns a reference into the list rather than
    // a copy.
    EXPECT_EQ(&selectedServer(), &appState.serverList[c.expectedIndex]);
    if (c.servers > 0) {
      EXPECT_EQ(selectedServer().name, "S" + std::to_string(c.expectedIndex));
    }
  }
}

// Even with an empty list and index 7, selectedServer returns an entry carrying the built-in name.
TEST_F(ConfigTest, SelectedServerNeverReachesPastTheList) {
  appState.serverList.clear();
  appState.serverIndex = 7;
  EXPECT_EQ(selectedServer().name, "Le Tovra");
}

// server.default=1 selects the second record; only its user name and password may be emptied, and
// only when passwords are not remembered.
TEST_F(ConfigTest, ForgetCredentialsEmptiesOnlyTheSelectedServer) {
  const std::string records =
      "server=A,a,1,ab,re,lo,dh,dp,alice,pa\r\n"
      "server=B,b,2,ab,re,lo,dh,dp,bob,pb\r\n"
      "server=C,c,3,ab,re,lo,dh,dp,carol,pc\r\n";
  struct ForgetCase {
    const char* label;
    const char* remember;
    std::string expectedRecords;
  };
  const ForgetCase cases[] = {
      {"passwords not remembered", "0",
       "server=A,a,1,ab,re,lo,dh,dp,alice,pa\r\n"
       "server=B,b,2,ab,re,lo,dh,dp,,\r\n"
       "server=C,c,3,ab,re,lo,dh,dp,carol,pc\r\n"},
      {"passwords remembered", "1", records},
  };
  for (const ForgetCase& c : cases) {
    SCOPED_TRACE(c.label);
    load(std::string("server.default=1\r\nserver.rememberpasswords=") + c.remember + "\r\n" + records);
    forgetCredentialsUnlessRemembered();
    std::string text = saved();
    ASSERT_GE(text.size(), c.expectedRecords.size());
    // The records are the last lines written, so comparing the tail of the saved text checks them
    // without depending on the key lines above.
    EXPECT_EQ(text.substr(text.size() - c.expectedRecords.size()), c.expectedRecords);
    // And the emptied fields come back empty.
    load(text);
    ASSERT_EQ(appState.serverList.size(), 3u);
    EXPECT_EQ(appState.serverList[1].userName.empty(), c.remember[0] == '0');
    EXPECT_EQ(appState.serverList[1].password.empty(), c.remember[0] == '0');
    EXPECT_EQ(appState.serverList[2].password, "pc");
  }
}

// The config path may be at most 299 characters; the folder path ends with a backslash. A refused
// call clears both outputs.
TEST(ConfigPathsTest, BuildsBothPathsOrRefuses) {
  struct PathCase {
    const char* label;
    std::string appData;
    bool accepted;
  };
  // The suffix is 25 characters, so an appData of 274 characters gives a config path of exactly
  // 299.
  const std::string longest(299 - std::string("\\KorvelanTovra\\config.ini").size(), 'a');
  const PathCase cases[] = {
      {"usual folder", "C:\\Users\\Zo\xe9\\AppData\\Roaming", true},
      {"config path of 299 characters", longest, true},
      {"config path of 300 characters", longest + "b", false},
      {"far too long", std::string(5000, 'c'), false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Both outputs start non-empty so the test can see that a refusal really clears them.
    std::string folder = "stale", config = "stale";
    EXPECT_EQ(buildConfigPaths(c.appData.c_str(), &folder, &config), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(folder, c.appData + "\\KorvelanTovra\\");
      EXPECT_EQ(config, c.appData + "\\KorvelanTovra\\config.ini");
      EXPECT_LE(config.size(), 299u);
    } else {
      EXPECT_EQ(folder, "");
      EXPECT_EQ(config, "");
    }
  }
  std::string folder = "stale", config = "stale";
  // A null appData is refused in the same way, and the config output is cleared.
  EXPECT_FALSE(buildConfigPaths(nullptr, &folder, &config));
  EXPECT_EQ(config, "");
}

}  // namespace
