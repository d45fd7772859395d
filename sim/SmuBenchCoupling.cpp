/*
 * Connects a simulated source meter and a shared bench state in both directions: the LED device
 * answers the meter's current-voltage questions from the bench's present diode parameters, and the
 * coupling pushes channel 1's settled current and voltage back into the bench after each change.
 */
#include "sim/SmuBenchCoupling.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace simsmu {

double BenchLedDevice::currentAt(double volts) const
{
    // Reads the bench snapshot on every call, so a parameter change on the bench shows in the
    // meter's next solve.
    return simbench::diodeCurrent(m_bench->snapshot().parameters, volts);
}

double BenchLedDevice::voltageAt(double amps) const
{
    if (amps < 0)
        return -std::numeric_limits<double>::infinity();
    return simbench::diodeVoltage(m_bench->snapshot().parameters, amps);
}

SmuBenchCoupling::SmuBenchCoupling(SmuPersonality &smu, std::shared_ptr<simbench::BenchState> bench)
    : m_smu(smu), m_bench(std::move(bench))
{
    // The LED goes in before the first update, so that update solves against the LED and not the
    // previous device.
    m_smu.setDevice(std::make_shared<BenchLedDevice>(m_bench));
    update();
}

std::unique_ptr<SmuBenchCoupling> SmuBenchCoupling::fromEnvironment(SmuPersonality &smu, std::string *error)
{
    const char *path = std::getenv(simbench::kBenchEnvironmentVariable);
    if (!path || !*path)
        return nullptr;
    auto bench = simbench::BenchState::open(path, error);
    if (!bench)
        return nullptr;
    return std::make_unique<SmuBenchCoupling>(smu, std::move(bench));
}

void SmuBenchCoupling::update()
{
    double amps = 0;
    double volts = 0;
    if (const SmuChannelState *c = m_smu.channel(1); c && c->outputOn) {
        const SmuMeasurement m = m_smu.operatingPoint(1);
        amps = std::isfinite(m.amps) ? m.amps : 0.0;
        volts = std::isfinite(m.volts) ? m.volts : 0.0;
    }
    // m_known makes the first call push even a 0 A, 0 V drive; later calls skip values that did
    // not change.
    if (m_known && amps == m_amps && volts == m_volts)
        return;
    m_known = true;
    m_amps = amps;
    m_volts = volts;
    m_bench->setDrive(amps, volts);
}

} // namespace simsmu
