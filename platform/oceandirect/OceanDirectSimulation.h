#pragma once

#include <memory>
#include <string>
#include <vector>

namespace oceandirect {
namespace layer {

class Script;

// The device set behind the SDK layer when no test has installed a script:
// simulated Ocean devices of the simulated spectrometer core (sim/), as a
// setting asks for; none without one. The SDK itself is always there.
//
// Settings, read each time the SDK starts (the first getInstance() after a
// shutdown()), in the form of the simulated driver library's (sim/SimSetup.h):
//   ORVANTA_SIM_OCEAN_DEVICES  a count ("2"), or "SERIAL[:MODEL[:PIXELS[:START-END]]]"
//                              entries separated by ';'
//   ORVANTA_SIM_OCEAN_SOURCE   light on every device ("lamp", "lines", "led:625", ...)
//   ORVANTA_SIM_OCEAN_FAULTS   "call=action[@calls]" with the SDK's call names
//                              (status:<n>, throw, hang[:ms], crash, fpe, ill)
//   ORVANTA_SIM_OCEAN_CONFIG   a settings file; default "OceanDirectSim.ini"
//                              beside the executable ([Simulator], [DeviceN],
//                              [Faults] as for the driver library)
// Without DEVICES and without a settings file there are no devices.
//
// A device takes the values of its model: QE-PRO (1044 pixels, cooler,
// electric dark), USB2000+ (2048 pixels, electric dark), QE65000 (cooler whose
// feature flag the SDK does not set), FLAME-S, HR4000 and NIRQUEST512
// (cooler, no electric dark); settings the device's section gives win. A model
// not in this list keeps the simulated core's values for its place. Devices
// a setting only counts are a QE-PRO (serial QEP00001, ...) and a USB2000+
// (USB2+H00002, ...) by turns.
//
// What the settings get wrong is written to stderr ("OceanDirectSim: ...")
// and, when asked, into *problems.
std::shared_ptr<Script> makeNormalModeScript(std::vector<std::string> *problems = nullptr);

} // namespace layer
} // namespace oceandirect
