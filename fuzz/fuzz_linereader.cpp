// libFuzzer target "linereader" (see fuzz/entries.h).
#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzentry::lineReaderInput(data, size);
  return 0;
}
