// orv_smusim: a simulated source meter as a process of its own, served on a
// pseudo-terminal and a loopback TCP port by the line transport.
//
//     orv_smusim --model 2400 [--serial 1234567] [transport options...]
//
// --model names the instrument (see createSmuPersonality); every other
// option is the transport's (sim/README.md). "--set stuck-output=1" welds
// channel 1's output on; the control line "state" answers with the output
// state of every channel; the fault rule "error[:<code>] <match>" makes the
// instrument refuse matching lines with that error, "reply:<text> <match>"
// answers them with <text> instead of the instrument's reply.

#include "sim/LineSim.h"
#include "sim/SmuBenchCoupling.h"
#include "sim/SmuPersonality.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class SmuLinePersonality : public LineSim::Personality
{
public:
    explicit SmuLinePersonality(std::unique_ptr<simsmu::SmuPersonality> smu) : m_smu(std::move(smu)) {}

    // With ORVANTA_SIM_BENCH set, the bench LED is at the terminals and
    // every output or level change drives it.
    bool coupleToBench()
    {
        std::string error;
        m_bench = simsmu::SmuBenchCoupling::fromEnvironment(*m_smu, &error);
        if (!m_bench && !error.empty()) {
            std::fprintf(stderr, "orv_smusim: bench: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    LineSim::Format format() const override
    {
        LineSim::Format f;
        f.inputTerminators = std::string(1, m_smu->inputTerminator());
        f.outputTerminator = m_smu->outputTerminator();
        return f;
    }

    LineSim::Response onLine(const std::string &line, const std::string &) override
    {
        LineSim::Response r;
        r.lines = m_smu->handleLine(line);
        if (m_bench)
            m_bench->update();
        return r;
    }

    bool setOption(const std::string &key, const std::string &value) override
    {
        if (m_bench && key == "dut")   // the bench LED stays at the terminals
            return false;
        const bool ok = m_smu->configure(key, value);
        if (m_bench)
            m_bench->update();
        return ok;
    }

    std::string state() const override { return m_smu->stateText(); }

    // "error[:<code>]": the instrument refuses the line with <code> (default
    // -222, "Parameter data out of range") in its error queue and ignores it.
    // "reply:<text>": the line is answered with <text> (escapes allowed)
    // instead of the instrument's answer: a garbled or hostile reply.
    bool knowsFault(const std::string &action) const override
    {
        return errorCode(action) != 0 || action.rfind("reply:", 0) == 0;
    }
    LineSim::Response onFault(const std::string &action, const std::string &line, const std::string &link) override
    {
        if (action.rfind("reply:", 0) == 0) {
            LineSim::Response r;
            r.lines.push_back(LineSim::unescape(action.substr(6)));
            return r;
        }
        if (m_smu->refuseLine(errorCode(action)))
            return LineSim::Response::none();
        return onLine(line, link);
    }

private:
    // The code of an "error[:<code>]" action; 0 for any other action.
    static int errorCode(const std::string &action)
    {
        if (action == "error")
            return -222;
        if (action.rfind("error:", 0) != 0)
            return 0;
        char *end = nullptr;
        const long code = std::strtol(action.c_str() + 6, &end, 10);
        return action.size() > 6 && *end == '\0' ? static_cast<int>(code) : 0;
    }

    std::unique_ptr<simsmu::SmuPersonality> m_smu;
    std::unique_ptr<simsmu::SmuBenchCoupling> m_bench;
};

} // namespace

int main(int argc, char **argv)
{
    std::string model = "2450";
    std::string serial;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc)
            model = argv[++i];
        else if (a == "--serial" && i + 1 < argc)
            serial = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    auto smu = simsmu::createSmuPersonality(model, serial);
    if (!smu) {
        std::fprintf(stderr, "orv_smusim: unknown model %s\n", model.c_str());
        return 2;
    }
    SmuLinePersonality personality(std::move(smu));
    if (!personality.coupleToBench())
        return 2;
    return LineSim::runMain(static_cast<int>(rest.size()), rest.data(), personality);
}
