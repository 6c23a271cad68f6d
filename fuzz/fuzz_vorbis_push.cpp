// libFuzzer target "vorbis_push" (see fuzz/entries_vorbis.h).
#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzentry::vorbisPushInput(data, size);
  return 0;
}
