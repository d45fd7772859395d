#pragma once

#include "platform/PortSettings.h"

#include <string>
#include <vector>

// "COMn" names for the serial devices of this machine, so that settings and
// instruments keep the names they have on a lab PC.
//
// Automatic numbering (fixed, so a stored name keeps meaning the same device):
//   /dev/ttyS0   .. /dev/ttyS19   -> COM1   .. COM20
//   /dev/ttyUSB0 .. /dev/ttyUSB99 -> COM21  .. COM120
//   /dev/ttyACM0 .. /dev/ttyACM99 -> COM121 .. COM220
// A mapping ("COM7=/dev/pts/5", see PortSettings.h: section [Serial],
// variable ORVANTA_SERIAL_MAP) names any device path, a pseudo-terminal or a
// stable /dev/serial/by-id link included, and wins over the automatic name
// of the same number. Automatic numbering can be switched off with
// AutoScan=0 in [Serial] or ORVANTA_SERIAL_AUTOSCAN=0 (then only mapped
// names exist).
namespace SerialPorts {

constexpr int kMaxPortNumber = 256;

struct Port {
    int number = 0;      // n of "COMn"
    std::string name;    // "COMn"
    std::string path;    // device path
};

// The number of a "COMn" name (upper case, no blanks, n without leading
// zero, 1..256), or 0 when it is no such name.
int comNumber(const std::string &name);

// The COM number of a device file name ("ttyUSB3" -> 24), 0 for none.
int autoNumber(const std::string &deviceName);

// Where the automatic numbering looks; tests point it at a folder of their own.
struct ScanRoots {
    std::string devDir = "/dev";
    std::string sysTtyDir = "/sys/class/tty";
};

// The ports present, ascending by number: mapped names whose path exists
// and, when `autoScan`, the devices under `roots` (a ttyS device counts only
// when the kernel knows a UART behind it).
std::vector<Port> scan(const std::vector<PortSettings::Mapping> &mapped, bool autoScan,
                       const ScanRoots &roots = {});

// As scan(), with the mappings and the switch of the settings in force.
std::vector<Port> listPorts();

// The device path behind a "COMn" name (mapped or automatic; it need not
// exist), or empty when the name is not a COM name or nothing stands behind
// its number.
std::string resolve(const std::string &comName, const std::vector<PortSettings::Mapping> &mapped,
                    bool autoScan, const ScanRoots &roots = {});

// As resolve(), under the settings in force.
std::string devicePath(const std::string &comName);

} // namespace SerialPorts
