// Native stand-in: no MP3 codec, so MP3 streams fail to open as they would on a
// Windows without one.
#include "sound/mp3.h"

Mp3Decoder* mp3DecoderOpen() { return nullptr; }

bool mp3DecoderFeed(Mp3Decoder*, const uint8_t*, size_t, std::vector<int16_t>&, int&, uint32_t&) { return false; }

void mp3DecoderClose(Mp3Decoder*) {}
