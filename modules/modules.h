// Plug-in game modules: the single request slot, the module worker, the module
// table and the entry points the executable exports as a module of its own.
#pragma once
#include <string>

#include "modules/library.h"

#if defined(_WIN32)
#define MODULE_STDCALL __stdcall
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_STDCALL
#define MODULE_EXPORT
#endif

// Longest module file name kept in the module table (property names are at most
// 255 characters, the table's key prefix included).
constexpr int MODULE_NAME_MAX = 247;

// Stores a copy of "<module file> <query>" as the pending request (dropping one not
// yet taken) and wakes the worker. Receiving thread.
void queueModuleQuery(const char* text);
// Starts the module worker thread (start-up).
void startModuleWorker();
// Body of the module worker: waits for a request, runs it, for ever.
void moduleWorker();
// Loads the named module if it is not in the module table yet and passes it the
// query. Module worker thread.
void runModuleQuery(const char* text);
// Module keys start with "<module>". No sound file name can hold "<" or ">", so the
// sound cache, which shares the window's properties, never leaves a sample handle
// under such a key for the worker to call as code.
constexpr char moduleKeyPrefix[] = "<module>";
// Key of a module file name, in its normal form (normalizeRelativePath), in the
// main window's properties.
std::string moduleTableKey(const char* fileName);
// The module table: the query entry of each loaded module under its key; 0 means
// none. Any thread (the properties are read and written on the UI thread).
ModuleEntry moduleTableGet(const char* key);
void moduleTableSet(const char* key, ModuleEntry entry);

// The callback handed to every module's gamenestInit: sends `text` (a complete
// line) unchanged on the current connection; 1 sent, 0 not sent. Any thread.
extern "C" int MODULE_STDCALL moduleSendCallback(const char* text);

// The executable's own module entry points (exported undecorated).
// Stores the send callback for the built-in query and returns it.
extern "C" MODULE_EXPORT void* gamenestInit(void* sendCallback);
// The four-in-a-row player: answers "input 28|<column>\n" through the stored
// callback and returns the callback's result; 0 without a callback or for a
// refused query.
extern "C" MODULE_EXPORT int gamenestQuery(const char* text);
