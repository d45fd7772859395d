#pragma once

#include <memory>
#include <string>
#include <vector>

namespace oceandirect {
namespace layer {

class Script;

// The device set behind the SDK layer when no test has installed a script:
// the simulated Ocean devices of libOceanDirectSim.so (built from sim/),
// loaded at run time from the program's folder, as a setting asks for them;
// none without one, and none when the library is not there (a program
// installed without it sees no Ocean devices). The SDK itself is always
// there.
//
// The settings (ORVANTA_SIM_OCEAN_DEVICES, _SOURCE, _FAULTS, _CONFIG) are
// read by the library each time the SDK starts (the first getInstance()
// after a shutdown()); sim/OceanDirectSim.cpp and platform/oceandirect/
// README.md describe them.
//
// What the settings get wrong, or a library that cannot be loaded while a
// setting asks for devices, is written to stderr ("OceanDirectSim: ...")
// and, when asked, into *problems.
std::shared_ptr<Script> makeNormalModeScript(std::vector<std::string> *problems = nullptr);

} // namespace layer
} // namespace oceandirect
