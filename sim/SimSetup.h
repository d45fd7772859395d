#pragma once

#include "sim/SimFaults.h"
#include "sim/SimSpectrometer.h"

#include <map>
#include <string>
#include <vector>

namespace simspectro {

// The simulated devices and injected faults of one simulated driver library,
// read from a small settings file and from environment variables.
//
// Settings file (INI; keys are case-insensitive, ';' and '#' start comments):
//   [Simulator]
//   Devices=2                    ; how many; default: the [DeviceN] sections, or 1
//   Source=lamp                  ; light on every device (see makeSource)
//   TimeScale=1                  ; real time the devices take: 0.1 a tenth (setTimeScale)
//   [Device1]                    ; 1-based; missing devices get defaults
//   Serial=VX000001  ChipSerial=VC0000000001  Model=VX-2048  HardwareVersion=...
//   Protocol=UVVIS_CM2  Pixels=2048  StartNm=200  EndNm=1100
//   IntegrationUs=10000  Averaging=1  MinIntegrationUs=1  MaxIntegrationUs=100000000
//   TemperatureC=25  Capabilities=0x40  DarkCounts=1000  DarkCurrentPerMs=0.05
//   ReadNoise=4  FullScale=65535  Source=lines  Tec=0  TecSetpointC=-10  TecTimeConstantS=8
//   ElectricDark=0  InfoBlank=serial,model,hardware,capabilities  Seed=1
//   [Faults]
//   get_full_spectrum_data=crash@3+      ; see parseFaultRules
//
// Environment (<prefix> e.g. ORVANTA_SIM_VELTRIX_), each overriding the file:
//   <prefix>CONFIG   the settings file (default: the library's own, if any)
//   <prefix>DEVICES  a count ("0", "3"), or devices "SERIAL[:MODEL[:PIXELS[:START-END]]]"
//                    separated by ';' (each keeps its file settings otherwise)
//   <prefix>SOURCE   light on every device
//   <prefix>FAULTS   fault rules in place of the file's [Faults]
//   <prefix>TIME_SCALE  the time scale in place of the file's
struct SimSetup {
    std::vector<SimDeviceConfig> devices;
    std::vector<FaultRule> faults;
    std::vector<std::string> problems; // what was ignored, and why
    std::string settingsFile;          // the file that was read; empty when none
    double timeScale = 1.0;            // for setTimeScale
};

struct SimSetupOptions {
    std::string envPrefix;
    std::string defaultSettingsFile;            // read when <prefix>CONFIG is unset and it exists
    std::vector<std::string> knownOperations;   // names faults may use; empty: any
};

// The default description of the device at `index` (0-based): alternately a
// 2048-pixel UV-NIR unit under a lamp and a 3648-pixel VIS unit under a
// mercury-argon lamp, serials VX000001, VX000002, ...
SimDeviceConfig defaultDevice(int index);

// Reads the settings file and the environment.
SimSetup loadSimSetup(const SimSetupOptions &options);

// The same from given texts: `env` maps the names without prefix
// ("CONFIG", "DEVICES", "SOURCE", "FAULTS") to their values.
SimSetup parseSimSetup(const std::string &iniText, const std::map<std::string, std::string> &env,
                       const SimSetupOptions &options);

} // namespace simspectro
