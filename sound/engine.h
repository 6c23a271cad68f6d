// The audio engine: the audio library of sound/bass.h as the shipped program plays
// it (sound/engine.cpp). Devices, samples decoded once, streams from files and
// http:// addresses, and channels with volume, pan, frequency, slides and loops, all
// mixed by sound/mixer. This header adds the engine's limits and two measurement
// hooks to the library's interface.
//
// Every function may be called from any thread; one lock serialises them. The
// output thread only renders the mixer and never takes that lock.
//
// Devices: -1 is the system's default output (followed when it changes), 0 plays
// nothing (time still passes), 1..n are the output endpoints found on the machine,
// numbered in the order first seen; a number keeps its endpoint for the whole run.
// One mix is rendered, on the current device: making another device current moves
// everything that plays to it. If the endpoint in use disappears, the output goes
// on on the default one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sound/bass.h"

// Voices mixed at once, all channels together.
constexpr uint32_t ENGINE_VOICES = 1024;
// File streams up to this long are decoded at once; longer ones as they play.
constexpr double ENGINE_DECODE_WHOLE_SECONDS = 30.0;
// The decoded part of a stream kept ahead of what plays.
constexpr double ENGINE_STREAM_BUFFER_SECONDS = 4.0;
// A URL stream is opened by a worker thread of its own: BASS_StreamCreateURL
// returns its handle at once, and a stream played before its format is known
// starts when it is (stalled until then). The worker gives the stream up when its
// format is not known this long after it was created...
constexpr int ENGINE_URL_OPEN_MS = 10000;
// ...or when the stream was not played within this time (a stream that is not
// played is worth nothing kept: it cannot go back to its beginning).
constexpr int ENGINE_URL_UNPLAYED_MS = 10000;
// URL streams whose workers are reading at once. To open another, the oldest that
// was never played is given up; when all of them were played, no other opens.
constexpr uint32_t ENGINE_URL_STREAMS = 16;
// The ring of a URL stream holds ENGINE_STREAM_BUFFER_SECONDS of at most this many
// frames a second, whatever rate the stream declares.
constexpr uint32_t ENGINE_STREAM_RING_RATE = 96000;

// Frames of a stream decoded ahead of what plays (0 for other channels).
uint32_t engineChannelBuffered(AudioHandle channel);
// For measurements: the output buffer in milliseconds, 0 when closed.
double engineOutputBufferMs();
