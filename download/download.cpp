#include "download/download.h"

// The HTTP fetcher arrives with the download subsystem; until then "checkfile "
// and "newVersion" are recognised and left without effect.
void checkFiles(char*) {}
void offerUpdate(const char*, bool) {}
