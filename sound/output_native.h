// Controls of the native output stand-in, for unit tests: nothing renders by
// itself; a test renders the mixer when it wants time to pass.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sound/output.h"

// Endpoints the stand-in reports (by default one, "Sortie de test").
void fakeOutputSetEndpoints(const std::vector<OutputEndpoint>& endpoints);
// Makes outputOpen fail (no output at all).
void fakeOutputSetBroken(bool broken);
// The endpoint id last opened or selected; "(closed)" when no output runs.
std::string fakeOutputEndpoint();
// Renders `frames` stereo frames of the open output's mixer; empty when closed.
std::vector<float> fakeOutputRender(uint32_t frames);
