/*
 * Simulates a single-channel source meter whose state lives in one Settings struct. The
 * constructor registers commands through three local helpers: number settings that are
 * range-checked and stored through a pointer into m_settings, on/off flags that are only checked,
 * and keyword choices that may call back into m_settings. It also adds sense function and format
 * commands that only check their parameters. :APPLy? derives voltage and current from those
 * settings and a fixed load, and stateText reports the same settings.
 */
#include "sim/SimM518QTRPlus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace simsmu {

namespace {

const char *const DefaultM518Serial = "51800001";
// The load :APPLy? works against; MaxVolts and MaxAmps bound the level, compliance and range
// settings.
constexpr double LoadOhms = 1000.0;
constexpr double MaxVolts = 24.0;
constexpr double MaxAmps = 1.05;

std::string real(double value)
{
    char buf[64];
    // Example: 0.001 gives "+1.000000E-03".
    std::snprintf(buf, sizeof buf, "%+.6E", value);
    return buf;
}

std::string shortNumber(double value)
{
    char buf[64];
    // %g drops trailing zeros: 21 gives "21", 1.05e-4 gives "0.000105".
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

} // namespace

SimM518QTRPlus::SimM518QTRPlus(const std::string &serial)
    : ScpiInstrument(1, 10), m_serial(serial.empty() ? DefaultM518Serial : serial)
{
    addOutputStateCommand();

    // A number setting with its query; `store` null: accepted and forgotten.
    auto number = [this](const std::string &pattern, double minimum, double maximum, double *store) {
        addCommand(pattern, SetAndQuery, [minimum, maximum, store](Call &call) {
            if (call.isQuery()) {
                if (call.expectParams(0, 0))
                    call.reply(real(store ? *store : 0));
                return;
            }
            double value = 0;
            // The store is written only when exactly one parameter is given and numberParam
            // accepts it.
            if (call.expectParams(1, 1) && call.numberParam(0, minimum, maximum, minimum, &value) && store)
                *store = value;
        });
    };
    auto flag = [this](const std::string &pattern) {
        addCommand(pattern, Set, [](Call &call) {
            bool on = false;
            // The value is parsed only to refuse a bad parameter; nothing keeps it.
            if (call.expectParams(1, 1))
                call.boolParam(0, &on);
        });
    };
    auto keyword = [this](const std::string &pattern, std::vector<std::string> words,
                          std::function<void(int)> apply) {
        addCommand(pattern, Set, [words, apply](Call &call) {
            if (!call.expectParams(1, 1))
                return;
            const ScpiParam &p = call.params().front();
            // Only a bare keyword is accepted; a quoted string or a number is a data type error.
            if (p.kind != ScpiParamKind::Character) {
                call.fail(ScpiDataTypeError);
                return;
            }
            for (size_t i = 0; i < words.size(); ++i) {
                // Words are tried in order and the first match's index goes to apply, so for the
                // function a parameter matching CURRent gives 1 and sets sourceVoltage false.
                if (scpiKeywordMatches(words[i], p.text)) {
                    if (apply)
                        apply(static_cast<int>(i));
                    return;
                }
            }
            call.fail(ScpiIllegalParameterValue);
        });
    };

    number("[:SENSe#]:VOLTage[:DC]:PROTection[:LEVel]", 0, MaxVolts, &m_settings.voltageCompliance);
    number("[:SENSe#]:CURRent[:DC]:PROTection[:LEVel]", 0, MaxAmps, &m_settings.currentCompliance);
    number(":SOURce#:VOLTage[:LEVel][:IMMediate][:AMPLitude]", -MaxVolts, MaxVolts, &m_settings.voltageLevel);
    number(":SOURce#:CURRent[:LEVel][:IMMediate][:AMPLitude]", -MaxAmps, MaxAmps, &m_settings.currentLevel);
    // These accept a value in range but store nothing, and their queries answer zero.
    number(":SOURce#:VOLTage:RANGe", 0, MaxVolts, nullptr);
    number(":SOURce#:CURRent:RANGe", 0, MaxAmps, nullptr);
    number("[:SENSe#]:VOLTage[:DC]:RANGe[:UPPer]", 0, MaxVolts, nullptr);
    number("[:SENSe#]:CURRent[:DC]:RANGe[:UPPer]", 0, MaxAmps, nullptr);
    number("[:SENSe#]:VOLTage[:DC]:NPLCycles", 0.01, 10, nullptr);
    number("[:SENSe#]:CURRent[:DC]:NPLCycles", 0.01, 10, nullptr);
    number("[:SENSe#]:AVERage:COUNt", 1, 100, nullptr);
    flag("[:SENSe#]:VOLTage[:DC]:RANGe:AUTO");
    flag("[:SENSe#]:CURRent[:DC]:RANGe:AUTO");
    flag("[:SENSe#]:AVERage[:STATe]");
    flag(":SYSTem:RSENse");
    keyword(":SOURce#:FUNCtion[:MODE]", {"VOLTage", "CURRent"},
            [this](int choice) { m_settings.sourceVoltage = choice == 0; });
    keyword(":SOURce#:CURRent:MODE", {"FIXed"}, nullptr);
    keyword(":SOURce#:VOLTage:MODE", {"FIXed"}, nullptr);
    keyword(":ROUTe:TERMinals", {"FRONt", "REAR"}, nullptr);
    keyword("[:SENSe#]:AVERage:TCONtrol", {"MOVing", "REPeat"}, nullptr);
    keyword(":SYSTem:AZERo[:STATe]", {"ON", "OFF", "ONCE"}, nullptr);
    // Each of the one or two parameters must be a quoted string that scpiKeywordMatches takes as
    // VOLTage or CURRent, or exactly "VOLT:DC" or "CURR:DC"; nothing is stored.
    addCommand("[:SENSe#]:FUNCtion[:ON]", Set, [](Call &call) {
        if (!call.expectParams(1, 2))
            return;
        for (const ScpiParam &p : call.params()) {
            if (p.kind != ScpiParamKind::String) {
                call.fail(ScpiDataTypeError);
                return;
            }
            if (!scpiKeywordMatches("VOLTage", p.text) && !scpiKeywordMatches("CURRent", p.text)
                && p.text != "VOLT:DC" && p.text != "CURR:DC") {
                call.fail(ScpiIllegalParameterValue);
                return;
            }
        }
    });
    addCommand(":FORMat:ELEMents[:SENSe#]", Set, [](Call &call) {
        if (!call.expectParams(1, 2))
            return;
        for (size_t i = 0; i < call.params().size(); ++i) {
            int choice = -1;
            if (!call.keywordParam(i, {"VOLTage", "CURRent"}, &choice))
                return;
        }
    });
    addCommand(":APPLy", Query, [this](Call &call) {
        if (!call.expectParams(0, 0))
            return;
        double volts = 0;
        double amps = 0;
        // With the output off both values stay 0.
        if (call.state().outputOn) {
            const Settings &s = m_settings;
            if (s.sourceVoltage) {
                volts = s.voltageLevel;
                // Example: 5 V sourced gives 5/1000 = 5e-3 A, clamped to the default 1.05e-4 A
                // compliance.
                amps = std::clamp(volts / LoadOhms, -s.currentCompliance, s.currentCompliance);
            } else {
                amps = s.currentLevel;
                // Example: 1e-3 A sourced gives 1 V, inside the default 21 V compliance.
                volts = std::clamp(amps * LoadOhms, -s.voltageCompliance, s.voltageCompliance);
            }
        }
        call.reply(real(volts) + "," + real(amps));
    });
}

std::vector<double> SimM518QTRPlus::ranges(SmuQuantity q, bool) const
{
    if (q == SmuVolts)
        return {0.02, 0.2, 2, 20, 24};
    if (q == SmuAmps)
        return {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1};
    // An empty list for resistance, which this instrument does not measure.
    return {};
}

std::string SimM518QTRPlus::identification() const
{
    return "M518QTRPlus," + m_serial + ",V1.0";
}

void SimM518QTRPlus::resetSettings()
{
    m_settings = Settings();
}

std::string SimM518QTRPlus::stateText() const
{
    const Settings &s = m_settings;
    // With the defaults the added part reads " func=VOLT vlev=0 ilev=0 vprot=21 iprot=0.000105
    // errors=0".
    return ScpiInstrument::stateText() + " func=" + (s.sourceVoltage ? "VOLT" : "CURR") + " vlev="
           + shortNumber(s.voltageLevel) + " ilev=" + shortNumber(s.currentLevel) + " vprot="
           + shortNumber(s.voltageCompliance) + " iprot=" + shortNumber(s.currentCompliance)
           + " errors=" + std::to_string(errorQueue().size());
}

} // namespace simsmu
