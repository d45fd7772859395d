/*
 * Parses SCPI program messages and matches their headers against patterns written in the manual's
 * notation. splitScpiUnits cuts a message at semicolons outside quotes and brackets, and
 * parseScpiUnit splits each unit into a header of mnemonics with optional numeric suffixes. It
 * also types each parameter as string, channel list, character or number. ScpiPattern turns a
 * pattern such as ":OUTPut#[:STATe]" into nodes and matches a header with backtracking over
 * optional nodes, capturing the channel suffix. scpiStandardMessage and scpiKeywordMatches supply
 * error texts and case-insensitive keyword checks for the instrument.
 */
#include "sim/ScpiParser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

namespace simsmu {

namespace {

bool isSpace(char c)
{
    // IEEE 488.2 white space: every control byte but LF, and the blank.
    const auto u = static_cast<unsigned char>(c);
    // Excluding LF keeps trimSpace from removing a line feed, because a line feed ends a message.
    return u <= 0x20 && u != '\n';
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string trimSpace(const std::string &text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// Splits at `separator` where it stands outside quoted strings and
// brackets. False when a string or a bracket is left open.
bool splitOutside(const std::string &text, char separator, std::vector<std::string> *parts)
{
    parts->clear();
    std::string current;
    char quote = 0;
    int depth = 0;
    for (char c : text) {
        // Inside a quote every byte is copied, and only the same quote character closes it. For
        // example, "a;b" keeps its semicolon and the other quote kind has no effect. A doubled
        // quote closes and reopens the quote, so it also survives.
        if (quote) {
            current += c;
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A closing bracket without an opening one fails at once.
            if (--depth < 0)
                return false;
        } else if (c == separator && depth == 0) {
            parts->push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    parts->push_back(current);
    return !quote && depth == 0;
}

// Accepts forms such as "+1.5E-3", ".5" and "5.". It rejects "E3", "1E", "1.5V" and hexadecimal,
// because the whole text must match the grammar.
bool parseNumber(const std::string &text, double *value)
{
    // NRf: optional sign, digits with an optional point, optional exponent.
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    *value = std::strtod(text.c_str(), nullptr);
    // strtod overflows "1E999" to infinity, and the isfinite check refuses it.
    return std::isfinite(*value);
}

bool parseChannelList(const std::string &inner, std::vector<int> *channels)
{
    // inner is the text between "(@" and ")": entries n or n:m separated by commas.
    size_t start = 0;
    // For example, "1,3:5" yields 1,3,4,5. An empty entry, as in "1,,2" or a trailing comma, makes
    // strtol's input empty and fails.
    while (start <= inner.size()) {
        size_t comma = inner.find(',', start);
        if (comma == std::string::npos)
            comma = inner.size();
        const std::string entry = trimSpace(inner.substr(start, comma - start));
        const size_t colon = entry.find(':');
        char *end = nullptr;
        if (colon == std::string::npos) {
            const long v = std::strtol(entry.c_str(), &end, 10);
            if (entry.empty() || *end != '\0')
                return false;
            channels->push_back(static_cast<int>(v));
        } else {
            const std::string a = trimSpace(entry.substr(0, colon));
            const std::string b = trimSpace(entry.substr(colon + 1));
            const long from = std::strtol(a.c_str(), &end, 10);
            if (a.empty() || *end != '\0')
                return false;
            const long to = std::strtol(b.c_str(), &end, 10);
            if (b.empty() || *end != '\0')
                return false;
            // The range runs in either direction and includes both ends, so "5:3" yields 5,4,3.
            const int stepDir = from <= to ? 1 : -1;
            for (long c = from;; c += stepDir) {
                channels->push_back(static_cast<int>(c));
                if (c == to)
                    break;
            }
        }
        start = comma + 1;
        if (comma == inner.size())
            break;
    }
    return !channels->empty();
}

bool parseParam(const std::string &text, ScpiParam *param, int *error)
{
    if (text.empty()) {
        *error = ScpiSyntaxError;
        return false;
    }
    // The first character decides the type: a quote means a string, an opening bracket a channel
    // list, a letter character data, and anything else must be a number.
    const char first = text.front();
    if (first == '"' || first == '\'') {
        if (text.size() < 2 || text.back() != first) {
            *error = ScpiSyntaxError;
            return false;
        }
        std::string inner;
        for (size_t i = 1; i + 1 < text.size(); ++i) {
            if (text[i] == first) {
                // A quote inside a string is written twice.
                if (i + 2 < text.size() && text[i + 1] == first) {
                    inner += first;
                    ++i;
                    continue;
                }
                *error = ScpiSyntaxError;
                return false;
            }
            inner += text[i];
        }
        param->kind = ScpiParamKind::String;
        param->text = inner;
        return true;
    }
    if (first == '(') {
        // The shortest list is "(@n)", four characters. The raw text is kept alongside the parsed
        // channels.
        if (text.size() < 4 || text[1] != '@' || text.back() != ')') {
            *error = ScpiSyntaxError;
            return false;
        }
        param->kind = ScpiParamKind::ChannelList;
        param->text = text;
        if (!parseChannelList(text.substr(2, text.size() - 3), &param->channels)) {
            *error = ScpiSyntaxError;
            return false;
        }
        return true;
    }
    if (std::isalpha(static_cast<unsigned char>(first))) {
        for (char c : text) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
                *error = ScpiSyntaxError;
                return false;
            }
        }
        // Character data may hold letters, digits and underscores, and it is upper-cased so "on"
        // compares equal to ON.
        param->kind = ScpiParamKind::Character;
        param->text = upper(text);
        return true;
    }
    double value = 0;
    if (!parseNumber(text, &value)) {
        *error = ScpiSyntaxError;
        return false;
    }
    param->kind = ScpiParamKind::Numeric;
    param->text = text;
    param->number = value;
    return true;
}

bool parseMnemonic(const std::string &text, ScpiMnemonic *mnemonic)
{
    // Trailing digits form the suffix. For example, "sour2" gives name SOUR and suffix 2, and
    // "OUTP" gives suffix -1. Digits elsewhere, as in "A1B", fail because the name part allows
    // only letters and underscores.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front())))
        return false;
    size_t digitsFrom = text.size();
    while (digitsFrom > 0 && std::isdigit(static_cast<unsigned char>(text[digitsFrom - 1])))
        --digitsFrom;
    for (size_t i = 0; i < digitsFrom; ++i) {
        if (!std::isalpha(static_cast<unsigned char>(text[i])) && text[i] != '_')
            return false;
    }
    mnemonic->name = upper(text.substr(0, digitsFrom));
    mnemonic->suffix = -1;
    if (digitsFrom < text.size()) {
        // More than six suffix digits are refused before atoi converts them.
        if (text.size() - digitsFrom > 6)
            return false;
        mnemonic->suffix = std::atoi(text.c_str() + digitsFrom);
    }
    return true;
}

} // namespace

std::string scpiStandardMessage(int code)
{
    static const std::map<int, std::string> texts = {
        {0, "No error"},
        {-100, "Command error"},
        {-102, "Syntax error"},
        {-104, "Data type error"},
        {-108, "Parameter not allowed"},
        {-109, "Missing parameter"},
        {-113, "Undefined header"},
        {-114, "Header suffix out of range"},
        {-200, "Execution error"},
        {-220, "Parameter error"},
        {-221, "Settings conflict"},
        {-222, "Data out of range"},
        {-224, "Illegal parameter value"},
        {-230, "Data corrupt or stale"},
        {-350, "Queue overflow"},
        {-410, "Query INTERRUPTED"},
    };
    const auto it = texts.find(code);
    // Unlisted codes give an empty string, and ScpiInstrument::errorText turns that into "Error".
    return it == texts.end() ? std::string() : it->second;
}

bool splitScpiUnits(const std::string &message, std::vector<std::string> *units, int *error)
{
    if (splitOutside(message, ';', units))
        return true;
    *error = ScpiSyntaxError;
    return false;
}

bool parseScpiUnit(const std::string &raw, ScpiUnit *unit, int *error)
{
    *unit = ScpiUnit();
    // The header runs to the first white space, and everything after it is the parameter text.
    const std::string text = trimSpace(raw);
    size_t headerEnd = 0;
    while (headerEnd < text.size() && !isSpace(text[headerEnd]))
        ++headerEnd;
    std::string header = text.substr(0, headerEnd);
    const std::string rest = trimSpace(text.substr(headerEnd));
    if (header.empty()) {
        *error = ScpiSyntaxError;
        return false;
    }
    // A trailing '?' marks a query and is removed before the header is parsed.
    if (header.back() == '?') {
        unit->query = true;
        header.pop_back();
    }
    // A common command name must be letters only, so "*IDN?" gives name IDN as a query and "*"
    // alone is a syntax error.
    if (header.front() == '*') {
        const std::string name = header.substr(1);
        if (name.empty()) {
            *error = ScpiSyntaxError;
            return false;
        }
        for (char c : name) {
            if (!std::isalpha(static_cast<unsigned char>(c))) {
                *error = ScpiSyntaxError;
                return false;
            }
        }
        unit->common = true;
        unit->commonName = upper(name);
    } else {
        size_t pos = 0;
        if (header.front() == ':') {
            unit->absolute = true;
            pos = 1;
        }
        // An empty part, as in "SOUR::VOLT" or a trailing colon, fails parseMnemonic and gives
        // -102.
        while (true) {
            const size_t colon = header.find(':', pos);
            const std::string part = header.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
            ScpiMnemonic mnemonic;
            if (!parseMnemonic(part, &mnemonic)) {
                *error = ScpiSyntaxError;
                return false;
            }
            unit->header.push_back(mnemonic);
            if (colon == std::string::npos)
                break;
            pos = colon + 1;
        }
    }
    if (!rest.empty()) {
        std::vector<std::string> texts;
        // Commas inside quotes or brackets do not split parameters. A parameter's own error code,
        // such as -102 for bad data, passes through unchanged.
        if (!splitOutside(rest, ',', &texts)) {
            *error = ScpiSyntaxError;
            return false;
        }
        for (const std::string &p : texts) {
            ScpiParam param;
            if (!parseParam(trimSpace(p), &param, error))
                return false;
            unit->params.push_back(param);
        }
    }
    return true;
}

// For example, ":SYSTem:ERRor[:NEXT]" gives nodes SYST/SYSTEM, ERR/ERROR and an optional NEXT.
// "[:SOURce#]" gives an optional node that takes a suffix. The short form is the name's upper-case
// letters as written, and the long form is the whole name upper-cased.
ScpiPattern::ScpiPattern(const std::string &pattern)
{
    size_t i = 0;
    while (i < pattern.size()) {
        Node node;
        if (pattern[i] == '[') {
            node.optional = true;
            ++i;
        }
        if (i < pattern.size() && pattern[i] == ':')
            ++i;
        std::string name;
        while (i < pattern.size() && (std::isalpha(static_cast<unsigned char>(pattern[i])) || pattern[i] == '_'))
            name += pattern[i++];
        while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i])))
            node.fixedSuffix = std::max(node.fixedSuffix, 0) * 10 + (pattern[i++] - '0');
        if (i < pattern.size() && pattern[i] == '#') {
            node.takesSuffix = true;
            ++i;
        }
        if (node.optional && i < pattern.size() && pattern[i] == ']')
            ++i;
        for (char c : name) {
            if (std::isupper(static_cast<unsigned char>(c)))
                node.shortForm += c;
        }
        node.longForm = upper(name);
        // When no name was read, the current character is skipped so the loop always moves
        // forward. A '[' or ':' is left for the next pass to consume.
        if (!name.empty())
            m_nodes.push_back(node);
        else if (i < pattern.size() && pattern[i] != '[' && pattern[i] != ':')
            ++i;   // a character the notation does not know
    }
}

ScpiPattern::Match ScpiPattern::match(const std::vector<ScpiMnemonic> &header) const
{
    Match result;
    result.matched = matchFrom(0, 0, header, &result);
    return result;
}

// The current node is first tried against the current mnemonic. If the rest fails and the node is
// optional, the node is skipped without consuming the mnemonic. A match needs every node and every
// mnemonic used up.
bool ScpiPattern::matchFrom(size_t node, size_t mnemonic, const std::vector<ScpiMnemonic> &header,
                            Match *result) const
{
    if (node == m_nodes.size())
        return mnemonic == header.size();
    const Node &n = m_nodes[node];
    if (mnemonic < header.size()) {
        const ScpiMnemonic &m = header[mnemonic];
        const bool nameOk = m.name == n.shortForm || m.name == n.longForm;
        // A fixed suffix must be given exactly. Otherwise a mnemonic with a suffix fits only a
        // node marked '#', so OUTP2 matches ":OUTPut#" but STAT2 does not match ":STATe".
        const bool suffixOk = n.fixedSuffix >= 0 ? m.suffix == n.fixedSuffix : m.suffix < 0 || n.takesSuffix;
        if (nameOk && suffixOk) {
            const int saved = result->suffix;
            if (n.takesSuffix && n.fixedSuffix < 0 && m.suffix >= 0)
                result->suffix = m.suffix;
            if (matchFrom(node + 1, mnemonic + 1, header, result))
                return true;
            // Restoring the saved suffix keeps a failed branch from leaving its channel in the
            // result.
            result->suffix = saved;
        }
    }
    if (n.optional)
        return matchFrom(node + 1, mnemonic, header, result);
    return false;
}

// Only the exact short or long form matches, in any case. For "VOLTage", "volt" and "voltage"
// match but "VOLTA" does not.
bool scpiKeywordMatches(const std::string &keyword, const std::string &word)
{
    std::string shortForm;
    for (char c : keyword) {
        if (std::isupper(static_cast<unsigned char>(c)))
            shortForm += c;
    }
    const std::string w = upper(word);
    return w == shortForm || w == upper(keyword);
}

} // namespace simsmu
