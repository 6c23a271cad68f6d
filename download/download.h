// Downloads: the HTTP/1.0 fetcher, the file-age check of "checkfile " and the
// installer of "newVersion". Both handlers run on the receiving thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/socket.h"

// downloadFile results besides the server's own status codes.
constexpr int DOWNLOAD_OK = 200;
// The local file could not be created or written, or the name was refused.
constexpr int DOWNLOAD_LOCAL_FAILURE = 499;
// The host was not resolved or not reached, or no complete answer came back.
constexpr int DOWNLOAD_NO_ANSWER = 0;

// The internet mark of a downloaded file, the one browsers write: the
// "Zone.Identifier" stream with zone 3 (the internet). Programs that open a marked
// document (Office, the browser) treat it as coming from the internet.
constexpr char DOWNLOAD_ZONE_STREAM[] = ":Zone.Identifier";
constexpr char DOWNLOAD_ZONE_MARK[] = "[ZoneTransfer]\r\nZoneId=3\r\n";

// The receive buffer starts at this size; the request must fit in it.
constexpr size_t DOWNLOAD_BUFFER_START = 4096;

// Fetches basePath + "/" + file from port `downloadPort` (80) of `host` and writes
// the body of a 200 answer to the local file `file`. Returns 200, the server's
// other status, 499 or 0.
int downloadFile(const char* file, const char* host, const char* basePath);
// A file time (0 creation, 1 last access, 2 last write) in whole seconds since
// 1970-01-01 UTC; 0 when the file does not exist, cannot be read or is a folder.
uint64_t fileTimeSeconds(const char* path, int which);
// "checkfile ": fetches the named files that are missing or older than their
// "+N" threshold from the current server's download location. Sends nothing.
void checkFiles(char* list);
// "newVersion": offers the installer, fetches and opens it, and closes the client
// when the answer was yes or the update is mandatory.
void offerUpdate(const char* file, bool mandatory);

// A file name from the server is a relative path inside the client's folder that
// names the same file on every Windows (isSafeRelativePath: no drive, stream,
// device name, "..", or part ending with a dot or a blank) and holds no control
// character. It is stored, looked at and opened inside the program's folder.
bool isSafeDownloadName(const char* name);
// The receive buffer's next capacity once it is full.
size_t nextDownloadBufferSize(size_t capacity);
// Reads a response: the status is the decimal number after the first space of the
// first line (false when that line has no space); *bodyStart is the offset after
// the first "\r\n\r\n", or `length` + 1 when there is none.
bool readHttpResponse(const char* data, size_t length, int* status, size_t* bodyStart);
// The value of the first "Content-Length:" field (name in any case, blanks before
// the digits) among the header lines of data[0, headerLength). False when there is
// none or its value is not a plain decimal number that fits in 64 bits.
bool readContentLength(const char* data, size_t headerLength, uint64_t* length);
// Whole seconds since 1970 of a Windows file time (100 ns units since 1601). An
// existing file never reads as 0 ("missing"): times before 1970-01-01 00:00:01
// read as 1.
uint64_t fileTimeToUnixSeconds(uint64_t fileTime);

// Settings the tests change: the HTTP port, the time limits, the least a download
// must receive in each silence period (4 KiB a minute), the largest response kept
// in memory (a longer one fails the download; 128 MiB) and the sleep before the
// client closes for an update.
extern int downloadPort;
extern size_t downloadResponseMax;
extern int downloadConnectTimeoutMs;
extern int downloadSilenceTimeoutMs;
extern size_t downloadMinimumProgress;
extern void (*downloadSleepMs)(int milliseconds);

// Platform side (download/download_win.cpp, download/download_native.cpp).
// Opens the file (a full path) with the shell's "open" verb, the foreground
// window as owner.
void downloadOpenFile(const char* path);
// Moves the complete `temporary` over `target`, replacing it in one step; false
// when that fails, `target` then keeping what it held.
bool downloadReplaceFile(const char* temporary, const char* target);
// Writes `text` to the named stream `stream` (":name") of the file `path` where
// its volume keeps named streams; does nothing elsewhere (FAT, Wine's Unix
// folders), where that name would make a separate file beside it.
void downloadWriteStream(const char* path, const char* stream, const char* text);
// Asks the main window to close (WM_CLOSE), through its normal closing path.
void downloadCloseClient();
