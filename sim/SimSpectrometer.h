#pragma once

#include "sim/SpectralSource.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace simspectro {

// What one simulated spectrometer is. Plain values, compared as a whole so a
// re-read configuration can keep devices that did not change.
struct SimDeviceConfig {
    std::string serial = "VX000001";
    std::string chipSerial = "VC01A0000001";
    std::string model = "VX-2048";
    std::string hardwareVersion = "VX-MB 2.1";
    std::string protocol = "UVVIS_CM2";
    int pixels = 2048;               // 0 .. 65535
    double startNm = 200.0;          // wavelength of pixel 0
    double endNm = 1100.0;           // wavelength of the last pixel
    uint32_t integrationUs = 10000;  // at power-on
    int averaging = 1;               // at power-on
    uint32_t minIntegrationUs = 1;
    uint32_t maxIntegrationUs = 100000000;
    double ambientC = 25.0;          // detector temperature without cooling
    uint32_t capabilities = 0x40;    // bit 6: temperature can be read
    double darkCounts = 1000.0;      // electronic offset of every pixel
    double darkCurrentPerMs = 0.05;  // thermal counts per ms at 25 °C, doubling every 6 °C
    double readNoiseCounts = 4.0;    // standard deviation of one scan
    uint32_t fullScaleCounts = 65535; // the A/D converter's largest count (65535: 16 bits, 262143: 18 bits)
    std::string source = "lamp";     // see makeSource
    bool tecSupported = false;
    double tecSetpointC = -10.0;     // at power-on
    double tecTimeConstantS = 8.0;   // how fast the cooled detector follows the set-point
    bool electricDarkSupported = false;
    // Fields that the device-info record leaves empty (the per-field exports
    // still report them): any of "serial", "model", "hardware", "capabilities".
    std::vector<std::string> infoBlank;
    uint64_t seed = 1;

    bool operator==(const SimDeviceConfig &) const = default;
};

// One simulated spectrometer: a wavelength axis, settings, a detector
// temperature (optionally cooled) and frames made of light from a
// SpectralSource, dark offset, dark current and noise, clipped at the
// converter's full scale. Each pixel turns the source's spectral power at its
// wavelength into counts with the known responsivity of Radiometry.h; a
// source whose light changes (SpectralSource::now) is asked at the start
// and at the end of every exposure and the two are averaged. Every member is
// safe to call from several threads.
class SimSpectrometer
{
public:
    explicit SimSpectrometer(SimDeviceConfig config);

    const SimDeviceConfig &config() const { return m_config; }
    const std::vector<double> &wavelengths() const { return m_wavelengths; }
    int pixels() const { return static_cast<int>(m_wavelengths.size()); }

    uint32_t integrationUs() const;
    bool setIntegrationUs(uint32_t micros);   // false outside the device's range
    int averaging() const;
    bool setAveraging(int scans);             // 1 .. 255

    double temperatureC() const;
    bool tecEnabled() const;
    double tecSetpointC() const;
    bool setTecEnabled(bool enabled);         // false when the device has no cooler
    bool setTecSetpointC(double celsius);     // false without cooler or outside -50 .. +40 °C

    bool electricDarkEnabled() const;
    bool setElectricDarkEnabled(bool enabled); // false when not supported

    void setSource(SourcePtr source);         // null: darkness
    SourcePtr source() const;

    // Takes one frame with the current settings. It lasts as long as a real
    // one, integration time times averaging, sleeping in nanosleep (a
    // cancellation point, so a thread stuck here can be terminated).
    std::vector<uint32_t> acquire();

    // The frame itself, without the wait: averaged over `scans` scans of
    // `integrationUs`, clipped to 0 .. fullScaleCounts, with the light the
    // source sends now. Each call draws new noise.
    std::vector<uint32_t> computeFrame(uint32_t integrationUs, int scans);

    uint64_t framesTaken() const { return m_frameCounter.load(); }

private:
    double temperatureLocked(std::chrono::steady_clock::time_point now) const;
    // Light counts per ms per pixel now: the cached response of a fixed
    // source, or what a changing source sends at this moment.
    std::vector<double> responseNow() const;
    std::vector<uint32_t> frameFromResponse(const std::vector<double> &response, uint32_t integrationUs, int scans);

    const SimDeviceConfig m_config;
    std::vector<double> m_wavelengths;
    std::vector<double> m_response; // light counts per ms per pixel (power x responsivity), cached per fixed source
    bool m_sourceChanges = false;   // the source's light changes: asked at every frame
    mutable std::mutex m_mutex;
    uint32_t m_integrationUs;
    int m_averaging;
    SourcePtr m_source;
    bool m_tecEnabled = false;
    double m_tecSetpointC;
    double m_tecFromC;                              // temperature when the cooler last changed
    std::chrono::steady_clock::time_point m_tecChanged;
    bool m_electricDark = false;
    std::atomic<uint64_t> m_frameCounter{0};
};

// Sleeps for `micros` microseconds times the time scale in nanosleep,
// resuming after signals. Every real-time wait of the simulated devices
// (exposures, injected hangs) goes through it.
void sleepMicros(uint64_t micros);

// The simulated devices' time scale, for the whole library: 1 takes real
// time, 0.1 a tenth of it. Tests shorten what a slow device or a hang takes
// while the program's rules stay the same. Values that are not positive
// and finite are ignored.
void setTimeScale(double scale);
double timeScale();

} // namespace simspectro
