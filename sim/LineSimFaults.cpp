/*
 * Reads the simulator's fault rules, decides which rule takes a received line, and converts
 * between escaped text and raw bytes for command lines and logs. A rule is "action[@calls] match":
 * parseFaultRule fills a FaultRule, and pickFault counts each matching line per rule and picks the
 * first rule whose call range covers its count. Actions beyond the built-in four are accepted only
 * when the caller's callback knows them.
 */
#include "sim/LineSimFaults.h"

#include "sim/LineSim.h"
#include "sim/SimFaults.h"
#include "sim/SimText.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace LineSim {

namespace {

// Negative values are refused for both milliseconds and byte counts.
bool parseNumber(const std::string &text, double *out)
{
    double v = 0;
    if (!simspectro::toDouble(text, &v) || v < 0)
        return false;
    *out = v;
    return true;
}

} // namespace

bool parseFaultRule(const std::string &text, FaultRule *rule, std::string *error,
                    const std::function<bool(const std::string &)> &customAction)
{
    const std::string t = simspectro::trim(text);
    // Only the first space separates; the match is the rest, so it may contain spaces.
    const size_t space = t.find(' ');
    if (space == std::string::npos) {
        *error = "a rule needs an action and a match: " + t;
        return false;
    }
    std::string action = t.substr(0, space);
    FaultRule r;
    r.match = simspectro::trim(t.substr(space + 1));
    if (r.match.empty()) {
        *error = "empty match: " + t;
        return false;
    }
    // A call range after '@' is parsed into from/to and removed before the verb is read.
    const size_t at = action.find('@');
    if (at != std::string::npos) {
        if (!simspectro::parseCallRange(action.substr(at + 1), &r.from, &r.to)) {
            *error = "bad calls: " + action.substr(at + 1);
            return false;
        }
        action = action.substr(0, at);
    }
    // "partial:3:200" gives verb "partial" and arguments "3:200".
    const size_t colon = action.find(':');
    const std::string verb = action.substr(0, colon);
    const std::string args = colon == std::string::npos ? std::string() : action.substr(colon + 1);
    if (verb == "delay") {
        r.action = FaultRule::Action::Delay;
        if (!parseNumber(args, &r.delayMs)) {
            *error = "delay needs milliseconds: " + action;
            return false;
        }
    } else if (verb == "silence" && args.empty()) {
        r.action = FaultRule::Action::Silence;
    } else if (verb == "close" && args.empty()) {
        r.action = FaultRule::Action::Close;
    } else if (verb == "partial") {
        r.action = FaultRule::Action::Partial;
        const size_t second = args.find(':');
        double bytes = 0;
        if (!parseNumber(args.substr(0, second), &bytes)) {
            *error = "partial needs a byte count: " + action;
            return false;
        }
        // A fractional count is truncated: 3.7 sends 3 bytes.
        r.partialBytes = static_cast<long>(bytes);
        if (second != std::string::npos) {
            if (!parseNumber(args.substr(second + 1), &r.delayMs)) {
                *error = "partial needs milliseconds after the byte count: " + action;
                return false;
            }
            // With a second number the rest of the reply follows after that many milliseconds;
            // with only a count, restFollows stays false.
            r.restFollows = true;
        }
    } else if (customAction && customAction(action)) {
        r.action = FaultRule::Action::Custom;
        // The custom action keeps its arguments but not the "@calls" part.
        r.custom = action;
    } else {
        *error = "unknown action: " + action;
        return false;
    }
    *rule = r;
    return true;
}

// The line is trimmed; "*" matches anything, a trailing '*' matches a prefix (so "MEAS*" matches
// "MEAS:VOLT?"), and any other match must equal the whole line.
bool faultMatches(const FaultRule &rule, const std::string &line)
{
    const std::string t = simspectro::trim(line);
    if (rule.match == "*")
        return true;
    if (rule.match.size() > 1 && rule.match.back() == '*')
        return t.compare(0, rule.match.size() - 1, rule.match, 0, rule.match.size() - 1) == 0;
    return t == rule.match;
}

// Every matching rule counts the line, even after an earlier rule was picked, so each rule's count
// is the number of matching lines so far. Example: a rule with @2 skips the first matching line
// and takes the second.
FaultRule *pickFault(std::vector<FaultRule> &rules, const std::string &line)
{
    FaultRule *picked = nullptr;
    for (FaultRule &r : rules) {
        if (!faultMatches(r, line))
            continue;
        ++r.seen;
        if (!picked && r.seen >= r.from && r.seen <= r.to)
            picked = &r;
    }
    return picked;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash as the last character is kept as it is.
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char n = text[++i];
        switch (n) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        // Without two hex digits after it, "\x" is kept literally and the following characters are
        // read normally.
        case 'x':
            if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        // An unknown escape keeps both the backslash and its character.
        default:
            out += '\\';
            out += n;
            break;
        }
    }
    return out;
}

// Backslashes are doubled so that unescape() restores the bytes exactly; other bytes outside
// 0x20..0x7E become "\x" with two uppercase hex digits, e.g. 0x7F becomes "\x7F".
std::string escape(const std::string &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u > 0x7E) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace LineSim
