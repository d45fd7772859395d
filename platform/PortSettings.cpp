/*
 * Reads name-to-endpoint mappings and single settings from an INI file and from environment
 * variables, reading both again on every call. mappings() collects a section through forEachKey,
 * which tracks the current section line by line, then merges the variable's "name=target" list
 * over it, so variable entries replace file entries of the same name. setting() takes the variable
 * outright when it is set and falls back to the file's key; switchOn() builds on setting(). Names
 * are compared without case throughout.
 */
#include "platform/PortSettings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace PortSettings {

std::string trim(const std::string &text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string upper(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool equalsNoCase(const std::string &a, const std::string &b)
{
    // The size check is a cheap early exit before two upper-cased copies are made.
    return a.size() == b.size() && upper(a) == upper(b);
}

std::string readTextFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file reads as empty text, so lookups then find nothing rather than
    // fail.
    if (!in)
        return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string settingsFilePath()
{
    const char *named = std::getenv("ORVANTA_PORTS_CONFIG");
    if (named && *named)
        return named;
    char exe[4096];
    // readlink does not terminate the string, so n sizes it; if readlink fails, the path falls
    // back to one relative to the working directory.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "config/ports.ini";
    std::string path(exe, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // For example, "/opt/app/bin/tool" gives "/opt/app/bin", so the file is
    // "/opt/app/bin/config/ports.ini".
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return path + "/config/ports.ini";
}

namespace {

bool splitEntry(const std::string &entry, Mapping *out)
{
    const size_t eq = entry.find('=');
    if (eq == std::string::npos)
        return false;
    out->name = trim(entry.substr(0, eq));
    out->target = trim(entry.substr(eq + 1));
    // An entry such as "COM7=" or "=x" is dropped because one side trims to empty.
    return !out->name.empty() && !out->target.empty();
}

// Calls `visit(key, value)` for every key of `section` (case-insensitive).
template <typename Visit>
void forEachKey(const std::string &iniText, const std::string &section, Visit visit)
{
    std::istringstream in(iniText);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        // A header like "[ serial ]" matches "Serial" because its contents are trimmed and
        // compared without case; any other header ends the section.
        if (t.front() == '[' && t.back() == ']') {
            inside = equalsNoCase(trim(t.substr(1, t.size() - 2)), section);
            continue;
        }
        if (!inside)
            continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        visit(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
    }
}

} // namespace

std::vector<Mapping> parseMapList(const std::string &text)
{
    std::vector<Mapping> out;
    size_t start = 0;
    // Using <= runs one last pass after a trailing ';'. splitEntry rejects that empty entry, and
    // start = end + 1 then passes the size and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        Mapping m;
        if (splitEntry(text.substr(start, end - start), &m))
            out.push_back(m);
        start = end + 1;
    }
    return out;
}

std::vector<Mapping> parseIniSection(const std::string &iniText, const std::string &section,
                                     const std::vector<std::string> &reserved)
{
    std::vector<Mapping> out;
    forEachKey(iniText, section, [&](const std::string &key, const std::string &value) {
        for (const std::string &r : reserved)
            if (equalsNoCase(r, key))
                return;
        if (!key.empty() && !value.empty())
            mergeMappings(out, {Mapping{key, value}});
    });
    return out;
}

std::string iniValue(const std::string &iniText, const std::string &section, const std::string &key)
{
    std::string found;
    forEachKey(iniText, section, [&](const std::string &k, const std::string &value) {
        if (equalsNoCase(k, key))
            found = value;
    });
    return found;
}

void mergeMappings(std::vector<Mapping> &earlier, const std::vector<Mapping> &later)
{
    for (const Mapping &m : later) {
        bool replaced = false;
        for (Mapping &e : earlier) {
            if (equalsNoCase(e.name, m.name)) {
                e.target = m.target;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            earlier.push_back(m);
    }
}

std::vector<Mapping> mappings(const std::string &section, const char *envVar,
                              const std::vector<std::string> &reserved)
{
    std::vector<Mapping> out = parseIniSection(readTextFile(settingsFilePath()), section, reserved);
    // A variable that is set but empty parses to no entries and leaves the file's mappings
    // unchanged.
    if (const char *env = std::getenv(envVar))
        mergeMappings(out, parseMapList(env));
    return out;
}

std::string setting(const std::string &section, const std::string &key, const char *envVar)
{
    // A set variable wins even when empty; the file is then not read and the result is empty.
    if (const char *env = std::getenv(envVar))
        return trim(env);
    return iniValue(readTextFile(settingsFilePath()), section, key);
}

bool switchOn(const std::string &section, const std::string &key, const char *envVar)
{
    const std::string value = setting(section, key, envVar);
    // An empty or absent setting matches none of these, so the switch defaults to on.
    for (const char *off : {"0", "false", "off", "no"})
        if (equalsNoCase(value, off))
            return false;
    return true;
}

} // namespace PortSettings
