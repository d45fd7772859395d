#pragma once

#include "sim/BenchModel.h"
#include "sim/BenchState.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The virtual bench of sim/ for a test (see sim/README.md, "The virtual
// bench"): one simulated light-emitting device whose EQE, spectrum, current-
// voltage curve and ageing are known exactly, seen by every simulated
// spectrometer and driven by the test (drive), as a source meter would.
//
// Constructing it makes a fresh device with the given parameters (lamp off,
// nothing driven, age 0) in a state file of this process, and points
// ORVANTA_SIM_BENCH at it; the simulated driver library and the simulated
// Ocean devices see the bench as their light (their SOURCE settings become
// "bench"); a process started afterwards (orv_bench drive) finds the same
// bench. The destructor puts the environment back. Every bench of one
// process uses the same file, reset in place, so a spectrometer the driver
// library keeps between tests sees the bench of the test that runs.
//
//     VirtualBench bench;                       // or VirtualBench bench(parameters)
//     QVERIFY2(bench.isValid(), qPrintable(bench.errorString()));
//     bench.setLamp(true);                      // the standard lamp, for a calibration
//     bench.drive(5e-3);                        // 5 mA, as a source meter would drive it
//     const auto truth = bench.truthAt(5e-3);   // EQE, radiant flux, luminance, J
class VirtualBench
{
public:
    explicit VirtualBench(const simbench::BenchParameters &parameters = {});
    ~VirtualBench();
    VirtualBench(const VirtualBench &) = delete;
    VirtualBench &operator=(const VirtualBench &) = delete;

    bool isValid() const { return m_state != nullptr; }
    QString errorString() const { return m_error; }
    QString statePath() const;
    simbench::BenchState &state() { return *m_state; }
    simbench::BenchSnapshot snapshot() const { return m_state->snapshot(); }
    simbench::BenchParameters parameters() const { return snapshot().parameters; }

    // The standard lamp in front of the spectrometers (a calibration's S0).
    void setLamp(bool on) { m_state->setLampOn(on); }
    // Current through the device from this process, as a source meter's
    // output would drive it (0: nothing flows), at the diode's voltage.
    void drive(double amps) { m_state->setDrive(amps, simbench::diodeVoltage(parameters(), amps)); }
    // How fast the device ages: age seconds per second of drive at the
    // reference current.
    bool setAcceleration(double ageSecondsPerSecond);
    void resetAge() { m_state->resetAge(); }

    // The truth at a current, for the device as aged now; luminance with
    // the photopic table shipped beside the executables.
    simbench::BenchTruth truthAt(double amps) const;
    const simbench::LuminousTable &luminousTable() const { return m_luminous; }
    // Seconds of drive at a constant current until the light has fallen to
    // `fraction` of what it is at `fromAgeSeconds` (0: the fresh device).
    double lifetimeSeconds(double fraction, double amps, double fromAgeSeconds = 0) const;

private:
    std::shared_ptr<simbench::BenchState> m_state;
    simbench::LuminousTable m_luminous;
    QString m_error;
    struct Saved {
        QByteArray name;
        QByteArray value;
        bool had = false;
    };
    Saved m_saved[3];
};
