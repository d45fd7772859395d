// orv_linesim: the line transport with a plain test instrument behind it,
// for the port tests and benchmarks. It understands:
//   *IDN?            -> "ORVANTA,LINESIM,0001,1.0"
//   ECHO <text>      -> <text> as one line ("\r", "\n", "\xNN" escapes decoded)
//   RAW <text>       -> the decoded bytes of <text> as they are, no terminator
//   COUNT?           -> how many lines it has received so far
// Every other line is a command without a reply. Lines end at CR or LF.
#include "sim/LineSim.h"

#include <string>

namespace {

class LoopbackInstrument final : public LineSim::Personality
{
public:
    LineSim::Format format() const override
    {
        LineSim::Format f;
        f.inputTerminators = "\r\n";
        return f;
    }

    LineSim::Response onLine(const std::string &line, const std::string &) override
    {
        ++m_lines;
        if (line == "*IDN?")
            return LineSim::Response::line(m_identity);
        if (line == "COUNT?")
            return LineSim::Response::line(std::to_string(m_lines));
        if (line.compare(0, 5, "ECHO ") == 0)
            return LineSim::Response::line(LineSim::unescape(line.substr(5)));
        if (line.compare(0, 4, "RAW ") == 0) {
            LineSim::Response r;
            r.bytes = LineSim::unescape(line.substr(4));
            return r;
        }
        return LineSim::Response::none();
    }

    bool setOption(const std::string &key, const std::string &value) override
    {
        if (key != "identity")
            return false;
        m_identity = value;
        return true;
    }

    std::string state() const override { return "lines=" + std::to_string(m_lines); }

private:
    long m_lines = 0;
    std::string m_identity = "ORVANTA,LINESIM,0001,1.0";
};

} // namespace

int main(int argc, char **argv)
{
    LoopbackInstrument instrument;
    return LineSim::runMain(argc, argv, instrument);
}
