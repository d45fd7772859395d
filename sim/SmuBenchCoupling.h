#pragma once

#include "sim/BenchState.h"
#include "sim/DeviceUnderTest.h"
#include "sim/SmuPersonality.h"

#include <memory>
#include <string>

namespace simsmu {

// The virtual bench's LED as the device at a simulated source meter's
// terminals: its current-voltage curve is the bench model's diode
// (diodeCurrent / diodeVoltage) with the bench's parameters of the moment.
class BenchLedDevice final : public DeviceUnderTest
{
public:
    explicit BenchLedDevice(std::shared_ptr<simbench::BenchState> bench) : m_bench(std::move(bench)) {}
    std::string description() const override { return "bench LED " + m_bench->path(); }
    double currentAt(double volts) const override;
    // -infinity for a reverse current: the LED carries none.
    double voltageAt(double amps) const override;

private:
    std::shared_ptr<simbench::BenchState> m_bench;
};

// Couples a simulated source meter to the virtual bench: the bench LED is
// put at its terminals, and after every command the operating point of
// channel 1 is handed to the bench (BenchState::setDrive), 0 while the
// output is off, whenever it changed.
class SmuBenchCoupling
{
public:
    SmuBenchCoupling(SmuPersonality &smu, std::shared_ptr<simbench::BenchState> bench);
    // The bench named by ORVANTA_SIM_BENCH, when set; null (no coupling)
    // otherwise, or with `error` when the named bench cannot be opened.
    static std::unique_ptr<SmuBenchCoupling> fromEnvironment(SmuPersonality &smu, std::string *error);

    // Hands the present operating point to the bench when it changed.
    void update();
    const simbench::BenchState &bench() const { return *m_bench; }

private:
    SmuPersonality &m_smu;
    std::shared_ptr<simbench::BenchState> m_bench;
    bool m_known = false;
    double m_amps = 0;
    double m_volts = 0;
};

} // namespace simsmu
