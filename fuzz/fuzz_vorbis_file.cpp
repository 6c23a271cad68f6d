// libFuzzer target "vorbis_file" (see fuzz/entries_vorbis.h).
#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzentry::vorbisFileInput(data, size);
  return 0;
}
