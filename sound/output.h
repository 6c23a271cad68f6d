// The sound output behind the engine: the system's render endpoints and one output
// that renders the engine's mixer. Windows: WASAPI or waveOut (sound/output_win.cpp);
// native: a stand-in driven by the tests (sound/output_native.cpp).
#pragma once
#include <string>
#include <vector>

#include "sound/mixer.h"

constexpr unsigned OUTPUT_IDLE_MS = 3000;

struct OutputEndpoint {
  std::string id;    // stable identifier of the endpoint
  std::string name;  // name shown to the player (Windows-1252)
  bool isDefault = false;
};

// The endpoints that can play now, the system's default first.
std::vector<OutputEndpoint> outputEndpoints();
// Starts rendering `mixer` on the endpoint `id` ("" = the system's default, followed
// when it changes). Sets the mixer's rate before the first block. False when no
// output at all could be opened. After OUTPUT_IDLE_MS in which the mixer had no
// voice and no command, the output closes its device and waits for outputWake.
bool outputOpen(Mixer* mixer, const std::string& id);
// Moves the running output to another endpoint ("" = the default).
void outputSelect(const std::string& id);
// Stops rendering; the mixer is no longer touched once this returns.
void outputClose();
// Called by whoever pushed a command to the mixer: an output that closed its
// device because the mixer played nothing opens it again and renders the command
// after one silent buffer. Cheap when the output is running. Any thread.
void outputWake();
// The output buffer in milliseconds (0 when closed).
double outputBufferMs();
