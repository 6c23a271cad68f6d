/*
 * Keeps a timestamped record of calls. recordCall prefixes each line with the milliseconds since
 * start-up and adds it to an in-memory list. On its first use it tries once to open a log file
 * under APPDATA for appending, and it writes and flushes every later line there. One mutex guards
 * the list and the file, so several threads can record at once. recordedCalls returns a copy of
 * the list, and clearRecordedCalls empties the list but not the file.
 */
#include "base/recorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::mutex recordLock;
std::vector<std::string> records;
FILE* recordFile = nullptr;
bool recordFileTried = false;
const auto recordStart = std::chrono::steady_clock::now();
}

// Escapes backslashes, carriage returns and line feeds so a recorded text stays on one line: a
// line break becomes the two characters backslash and n. A null text gives "(null)".
std::string recordText(const char* text) {
  std::string out;
  if (!text) return "(null)";
  for (const char* p = text; *p; ++p) {
    if (*p == '\r') out += "\\r";
    else if (*p == '\n') out += "\\n";
    else if (*p == '\\') out += "\\\\";
    else out += *p;
  }
  return out;
}

void recordCall(const std::string& line) {
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - recordStart).count();
  std::string full = std::to_string(ms) + " " + line;
  std::lock_guard<std::mutex> guard(recordLock);
  records.push_back(full);
  if (!recordFileTried) {
    // The flag is set before the attempt, so a file that fails to open is never tried again and
    // lines then go only to the list.
    recordFileTried = true;
    const char* appData = std::getenv("APPDATA");
    if (appData && *appData) {
#if defined(_WIN32)
      std::string path = std::string(appData) + "\\KorvelanTovra\\calls.log";
#else
      std::string path = std::string(appData) + "/KorvelanTovra/calls.log";
#endif
      recordFile = std::fopen(path.c_str(), "ab");
    }
  }
  if (recordFile) {
    std::fwrite(full.data(), 1, full.size(), recordFile);
    std::fputc('\n', recordFile);
    std::fflush(recordFile);
  }
}

std::vector<std::string> recordedCalls() {
  std::lock_guard<std::mutex> guard(recordLock);
  return records;
}

void clearRecordedCalls() {
  std::lock_guard<std::mutex> guard(recordLock);
  records.clear();
}
