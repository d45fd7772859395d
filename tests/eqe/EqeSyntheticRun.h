#pragma once

#include "eqe/SpectrumEQEForm.h"
#include "sourcemeter/SourceMeterForm.h"

#include <QDateTime>
#include <QList>

#include <cmath>

// A made-up green LED measured the way a voltage sweep measures it: for each
// setpoint the source meter's reading and one processed frame reach the page
// through the same slots the instruments use, then the page evaluates the
// point, plots its spectrum and adds its row, in the run engine's order.
namespace EqeSynthetic {

inline constexpr double kPeakNm = 528.0;
inline constexpr double kSigmaNm = 12.7;
inline constexpr double kTurnOnV = 2.4;
inline constexpr double kMaxCurrentmA = 20.0;
inline constexpr double kMaxV = 5.0;
inline constexpr double kPlanckTimesLightSpeed = 6.62607015e-34 * 299792458.0;
inline constexpr double kElementaryCharge = 1.602176634e-19;

// 340 to 1030 nm in steps of 0.5 nm.
inline QList<double> wavelengths()
{
    QList<double> grid;
    for (int i = 0; i <= 1380; ++i)
        grid << 340.0 + 0.5 * i;
    return grid;
}

inline double currentmA(double volt)
{
    if (volt <= kTurnOnV)
        return 0.0;
    const double x = (volt - kTurnOnV) / (kMaxV - kTurnOnV);
    return kMaxCurrentmA * x * x;
}

// The device's external quantum efficiency in percent: rising, then drooping.
inline double eqePercent(double current)
{
    return current > 0 ? 6.0 * current / (current + 0.5) * (1.0 - 0.2 * current / kMaxCurrentmA) : 0.0;
}

// Total optical power in uW for that EQE at the peak wavelength.
inline double radiantFluxUw(double current)
{
    const double photonsPerSecond = eqePercent(current) / 100.0 * current * 1e-3 / kElementaryCharge;
    return photonsPerSecond * kPlanckTimesLightSpeed / (kPeakNm * 1e-9) * 1e6;
}

inline double gaussian(double nm, double centre, double sigma)
{
    const double d = (nm - centre) / sigma;
    return std::exp(-0.5 * d * d);
}

inline SpectrumCommon::device_info frame(double volt, quint64 requestId)
{
    SpectrumCommon::device_info info;
    info.serial_number = QStringLiteral("VX1");
    info.request_id = requestId;
    info.measure_mode = SpectrumCommon::MM_SINGLE;
    info.wavelengths = wavelengths();
    const double flux = radiantFluxUw(currentmA(volt));
    const double norm = 1.0 / (kSigmaNm * std::sqrt(2.0 * M_PI));
    const double maxFlux = radiantFluxUw(kMaxCurrentmA);
    for (double nm : std::as_const(info.wavelengths)) {
        const double shape = gaussian(nm, kPeakNm, kSigmaNm);
        info.power_data << flux * norm * shape;                       // uW/nm
        info.scope_dark_data << 3.0 + 48000.0 * flux / maxFlux * shape; // counts
        info.luminous_efficiency << gaussian(nm, 555.0, 42.0);
        info.dark_data << 1000.0;
    }
    info.chromaticity_x = 0.19;
    info.chromaticity_y = 0.72;
    info.dominant_wavelength = 530.0;
    return info;
}

inline SourceMeterReading reading(double volt, const QDateTime &time)
{
    SourceMeterReading r;
    r.voltage = volt;
    r.current = currentmA(volt) * 1e-3;
    r.compliance = 0.1;
    r.timestamp = time;
    return r;
}

// One step: the reading, the frame, then evaluation, spectrum and row.
inline void step(SpectrumEQEForm &page, SourceMeterForm &panel, double volt, quint64 requestId,
                 const QDateTime &time)
{
    page.setCurrentSetpoint(volt);
    const SourceMeterReading r = reading(volt, time);
    emit panel.retVoltageAndCurrent(r.voltage, r.current);
    emit panel.retSourceMeterReading(r);
    const SpectrumCommon::device_info info = frame(volt, requestId);
    page.onUpdateData(info);
    page.evaluateEqePoint(page.windowStartIndex(), page.windowEndIndex(), page.emittingAreaMm2(),
                          page.eqeWavelengths(), info.power_data, info.luminous_efficiency);
    page.addStepSpectrumCurve(volt);
    page.appendEqeTableRow();
}

// A forward sweep 0 to 5 V in steps of `stepV`.
inline int sweep(SpectrumEQEForm &page, SourceMeterForm &panel, double stepV = 0.25)
{
    page.resetResultsView();
    const QDateTime t0 = QDateTime(QDate(2024, 5, 6), QTime(9, 30, 0));
    const int steps = int(std::lround(kMaxV / stepV));
    for (int i = 0; i <= steps; ++i)
        step(page, panel, i * stepV, quint64(i + 1), t0.addMSecs(i * 350));
    return steps + 1;
}

} // namespace EqeSynthetic
