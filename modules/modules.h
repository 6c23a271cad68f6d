// Plug-in game modules: the request slot and the worker that runs queries.
#pragma once

// Stores a copy of "<module file> <query>" as the pending request and wakes the worker.
void queueModuleQuery(const char* text);
// Starts the module worker thread (start-up).
void startModuleWorker();
