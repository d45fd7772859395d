#pragma once

#include <string>

// Small text helpers for the plain C++ parsers of settings and rules
// (platform's fault rules, the simulators of sim/).
namespace PlainText {

// `text` without leading and trailing white space.
std::string trim(const std::string &text);

// `text` in ASCII lower case.
std::string lower(std::string text);

// A whole number (decimal, 0x hex or 0 octal) with nothing else but white
// space around it, within [minimum, maximum]; `value` is left alone otherwise.
bool toInteger(const std::string &text, long long minimum, long long maximum, long long *value);
bool toInteger(const std::string &text, long long *value);

// A finite number with nothing else but white space around it; `value` is
// left alone otherwise.
bool toDouble(const std::string &text, double *value);

} // namespace PlainText
