#pragma once

#include "sim/ScpiInstrument.h"

#include <string>

namespace simsmu {

// The M518QTRPlus source meter on a serial line (LF both ways). No public
// manual is at hand: it answers the command set the program's SMU module is
// written for, a subset of the Keithley 2400's commands plus its own
// ":APPL?" (the present voltage and current, "V,I"). Any command outside
// that set is refused (-113) into an error queue that only the simulator's
// state line shows ("errors=N"), since the instrument has no error query.
//
// Its output drives a fixed 1 kOhm load: sourcing voltage V gives V/1000 A,
// sourcing current I gives 1000*I V, each held to the compliance of the
// other quantity; with the output off ":APPL?" reads 0,0.
class SimM518QTRPlus : public ScpiInstrument
{
public:
    explicit SimM518QTRPlus(const std::string &serial = {});

    std::string model() const override { return "M518QTRPlus"; }
    std::string serialNumber() const override { return m_serial; }
    // The ranges its panel offers: 20 mV to 24 V, 10 nA to 1 A; no
    // resistance measurement.
    std::vector<double> ranges(SmuQuantity q, bool source) const override;

    // "model=.. serial=.. output1=0|1 func=VOLT|CURR vlev=.. ilev=.. vprot=..
    // iprot=.. errors=N" (numbers as %g).
    std::string stateText() const override;

    struct Settings {
        bool sourceVoltage = true;     // :SOUR:FUNC
        double voltageLevel = 0;       // :SOUR:VOLT:LEV, V
        double currentLevel = 0;       // :SOUR:CURR:LEV, A
        double voltageCompliance = 21; // [:SENS]:VOLT:PROT, V
        double currentCompliance = 1.05e-4; // [:SENS]:CURR:PROT, A
    };
    const Settings &settings() const { return m_settings; }

protected:
    std::string identification() const override;
    void resetSettings() override;

private:
    std::string m_serial;
    Settings m_settings;
};

} // namespace simsmu
