/*
 * Maps COM names to serial device paths. Automatic numbering gives each device family a block of
 * COM numbers. scan lists the devices present and then applies the configured mappings, each of
 * which replaces the automatic entry of its number. resolve handles a single name without listing:
 * it prefers the last matching mapping and otherwise computes the family path. listPorts and
 * devicePath read the settings again on each call.
 */
#include "platform/SerialPorts.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <sys/stat.h>

namespace SerialPorts {

namespace {

struct Family {
    const char *prefix;   // device file name without the number
    int firstCom;         // COM number of device 0
    int count;            // devices numbered
};

// For example, ttyS0 gives COM1, ttyUSB0 gives COM21 and ttyACM99 gives COM220; the blocks 1-20,
// 21-120 and 121-220 do not overlap.
const Family kFamilies[] = {
    {"ttyS", 1, 20},
    {"ttyUSB", 21, 100},
    {"ttyACM", 121, 100},
};

// Decimal digits without sign or leading zero (a lone "0" allowed when
// `allowZero`); -1 otherwise.
int parseIndex(const std::string &digits, bool allowZero)
{
    // More than four digits is refused before atoi, which keeps the value far from int overflow.
    if (digits.empty() || digits.size() > 4)
        return -1;
    for (char c : digits)
        if (c < '0' || c > '9')
            return -1;
    // "ttyS0" is accepted, but "ttyS01", and for COM names "COM0" or "COM07", are rejected.
    if (digits[0] == '0' && (digits.size() > 1 || !allowZero))
        return -1;
    return std::atoi(digits.c_str());
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A ttyS node exists for every possible legacy port; only one with a UART
// type other than 0 (unknown) has hardware behind it. Without sysfs the
// node counts.
bool uartPresent(const std::string &sysTtyDir, const std::string &name)
{
    const std::string type = PortSettings::trim(PortSettings::readTextFile(sysTtyDir + "/" + name + "/type"));
    return type.empty() || type != "0";
}

bool autoScanSetting()
{
    return PortSettings::switchOn("Serial", "AutoScan", "ORVANTA_SERIAL_AUTOSCAN");
}

std::vector<PortSettings::Mapping> mappedSetting()
{
    return PortSettings::mappings("Serial", "ORVANTA_SERIAL_MAP", {"AutoScan"});
}

} // namespace

int comNumber(const std::string &name)
{
    // The size check requires at least one digit after "COM". The match is case-sensitive, so
    // mapping names are upper-cased before they reach it.
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0)
        return 0;
    const int n = parseIndex(name.substr(3), false);
    return n >= 1 && n <= kMaxPortNumber ? n : 0;
}

int autoNumber(const std::string &deviceName)
{
    for (const Family &f : kFamilies) {
        const std::string prefix = f.prefix;
        if (deviceName.size() <= prefix.size() || deviceName.compare(0, prefix.size(), prefix) != 0)
            continue;
        const int index = parseIndex(deviceName.substr(prefix.size()), true);
        // An index past the family's count, such as ttyUSB100, gets no number and is left out.
        if (index >= 0 && index < f.count)
            return f.firstCom + index;
    }
    return 0;
}

std::vector<Port> scan(const std::vector<PortSettings::Mapping> &mapped, bool autoScan, const ScanRoots &roots)
{
    // Keying by number gives ascending COM order and holds one device per number.
    std::map<int, Port> found;
    if (autoScan) {
        if (DIR *dir = ::opendir(roots.devDir.c_str())) {
            while (const dirent *entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                const int number = autoNumber(name);
                if (number == 0)
                    continue;
                // Only ttyS nodes are checked against the UART type.
                if (name.compare(0, 4, "ttyS") == 0 && !uartPresent(roots.sysTtyDir, name))
                    continue;
                found[number] = Port{number, "COM" + std::to_string(number), roots.devDir + "/" + name};
            }
            ::closedir(dir);
        }
    }
    for (const PortSettings::Mapping &m : mapped) {
        const int number = comNumber(PortSettings::upper(PortSettings::trim(m.name)));
        if (number == 0)
            continue;
        // A mapping hides the automatic device of its number even when its
        // own path is missing.
        found.erase(number);
        // A mapping whose target is missing leaves its number out of the list, although resolve
        // still returns that target.
        if (exists(m.target))
            found[number] = Port{number, "COM" + std::to_string(number), m.target};
    }
    std::vector<Port> out;
    for (const auto &entry : found)
        out.push_back(entry.second);
    return out;
}

std::vector<Port> listPorts()
{
    return scan(mappedSetting(), autoScanSetting());
}

std::string resolve(const std::string &comName, const std::vector<PortSettings::Mapping> &mapped, bool autoScan,
                    const ScanRoots &roots)
{
    const int number = comNumber(comName);
    if (number == 0)
        return {};
    std::string path;
    for (const PortSettings::Mapping &m : mapped)
        if (comNumber(PortSettings::upper(PortSettings::trim(m.name))) == number)
            path = m.target;
    // With auto-scan off, an unmapped number resolves to empty; a mapped number never falls back
    // to the device directory.
    if (!path.empty() || !autoScan)
        return path;
    for (const Family &f : kFamilies)
        if (number >= f.firstCom && number < f.firstCom + f.count)
            return roots.devDir + "/" + f.prefix + std::to_string(number - f.firstCom);
    return {};
}

std::string devicePath(const std::string &comName)
{
    return resolve(comName, mappedSetting(), autoScanSetting());
}

} // namespace SerialPorts
