/*
 * Reads a whole file in binary into `text`, returning false without touching `text` when opening
 * or reading fails.
 */
#include "sim/SimText.h"

#include <fstream>
#include <sstream>

namespace simspectro {

bool readFile(const std::string &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad())
        return false;
    *text = all.str();
    return true;
}

} // namespace simspectro
