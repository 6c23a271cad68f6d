// libFuzzer target "streams" (see fuzz/entries.h).
#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzentry::streamsInput(data, size);
  return 0;
}
