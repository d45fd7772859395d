/*
 * Text helpers for the settings parsers: trimming, ASCII lower-casing, and strict number parsing
 * where the whole trimmed text must be consumed and a failure leaves the output untouched.
 */
#include "platform/PlainText.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace PlainText {

std::string trim(const std::string &text)
{
    size_t b = 0;
    size_t e = text.size();
    // Each byte is cast to unsigned char because isspace is undefined for negative char values,
    // such as bytes above 0x7F.
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool toInteger(const std::string &text, long long minimum, long long maximum, long long *value)
{
    const std::string t = trim(text);
    if (t.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 lets strtoll take decimal, 0x hex and leading-0 octal, so "010" reads as 8.
    const long long v = std::strtoll(t.c_str(), &end, 0);
    // errno catches overflow (ERANGE), and the end check catches trailing text such as "12abc".
    if (errno != 0 || end != t.c_str() + t.size() || v < minimum || v > maximum)
        return false;
    *value = v;
    return true;
}

bool toInteger(const std::string &text, long long *value)
{
    return toInteger(text, LLONG_MIN, LLONG_MAX, value);
}

bool toDouble(const std::string &text, double *value)
{
    const std::string t = trim(text);
    if (t.empty())
        return false;
    char *end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

} // namespace PlainText
