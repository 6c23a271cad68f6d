// libFuzzer target "connect4" (see fuzz/entries.h).
#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzentry::connect4Input(data, size);
  return 0;
}
