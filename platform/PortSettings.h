#pragma once

#include <string>
#include <vector>

// Where the serial and VISA layers learn which name stands for which
// endpoint on this machine. Two sources, read again at every call so a test
// or a simulator can change them while the program runs:
//  - the settings file: the file named by ORVANTA_PORTS_CONFIG, otherwise
//    config/ports.ini beside the executable. INI form, one section per layer:
//        [Serial]
//        AutoScan=1
//        COM7=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0
//        [VISA]
//        USB0::0x05E6::0x2450::04400001::INSTR=TCPIP0::192.168.1.20::5025::SOCKET
//    Lines beginning with ';' or '#' are comments.
//  - an environment variable per layer holding "name=target" entries
//    separated by ';' (ORVANTA_SERIAL_MAP, ORVANTA_VISA_MAP). Its entries win
//    over the file's entries of the same name.
namespace PortSettings {

struct Mapping {
    std::string name;
    std::string target;
};

// The settings file in force (it need not exist).
std::string settingsFilePath();

// "a=b;c=d" -> {a,b},{c,d}. Blank entries and entries without '=' or with an
// empty side are skipped; names and targets are trimmed.
std::vector<Mapping> parseMapList(const std::string &text);

// The "name=target" entries of one section of an INI text (keys listed in
// `reserved` are not mappings and are left out), in file order.
std::vector<Mapping> parseIniSection(const std::string &iniText, const std::string &section,
                                     const std::vector<std::string> &reserved = {});

// One key of a section of an INI text; empty when absent.
std::string iniValue(const std::string &iniText, const std::string &section, const std::string &key);

// Merges `later` into `earlier`: an entry whose name equals one already there
// (compared without case) replaces its target in place, others are appended.
void mergeMappings(std::vector<Mapping> &earlier, const std::vector<Mapping> &later);

// The mappings of a layer: the settings file's section, then the variable.
std::vector<Mapping> mappings(const std::string &section, const char *envVar,
                              const std::vector<std::string> &reserved = {});

// One setting of a layer: the variable when set, else the file's key.
std::string setting(const std::string &section, const std::string &key, const char *envVar);

// A switch of a layer, on unless set to 0, false, off or no.
bool switchOn(const std::string &section, const std::string &key, const char *envVar);

// Helpers shared by the layers.
std::string trim(const std::string &text);
std::string upper(const std::string &text);
bool equalsNoCase(const std::string &a, const std::string &b);
std::string readTextFile(const std::string &path);

} // namespace PortSettings
