#pragma once

#include "platform/PlainText.h"

#include <string>

namespace simspectro {

// Small text helpers shared by the settings, source and fault parsers
// (platform/PlainText.h), and reading a whole file.

using PlainText::lower;
using PlainText::toDouble;
using PlainText::toInteger;
using PlainText::trim;

// The whole file at `path`; `text` is left alone when it cannot be read.
bool readFile(const std::string &path, std::string *text);

} // namespace simspectro
