/*
 * Models one spectrometer: the constructor builds a fixed wavelength axis and caches the per-pixel
 * light of a source that does not change. acquire reads the settings under the mutex, samples the
 * light before and after a time-scaled sleep, and hands the average to frameFromResponse. That
 * function adds offset, temperature-dependent dark current and noise, then clips each pixel. The
 * detector temperature is computed on demand as an exponential approach from the value recorded at
 * the last cooler change. Noise is seeded from the configured seed and the frame index, so a
 * device with the same seed repeats its frame sequence.
 */
#include "sim/SimSpectrometer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <numbers>

namespace simspectro {

namespace {

// Every call advances `state` by a fixed step and returns a mixed 64-bit value, so the same start
// state always yields the same sequence.
uint64_t splitmix64(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Standard normal numbers from a counter-based generator, two at a time.
class Normal
{
public:
    explicit Normal(uint64_t seed)
        : m_state(seed)
    {
    }
    // Box-Muller transform: each pair of uniforms gives two independent normals, and the second is
    // kept for the next call.
    double next()
    {
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        double u1 = 0.0;
        do {
            // The top 53 bits scaled by 2^-53 give a uniform in [0, 1); zero is redrawn because
            // log(0) would be infinite.
            u1 = static_cast<double>(splitmix64(m_state) >> 11) * 0x1.0p-53;
        } while (u1 <= 0.0);
        const double u2 = static_cast<double>(splitmix64(m_state) >> 11) * 0x1.0p-53;
        const double r = std::sqrt(-2.0 * std::log(u1));
        m_spare = r * std::sin(2.0 * std::numbers::pi * u2);
        m_hasSpare = true;
        return r * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    uint64_t m_state;
    double m_spare = 0.0;
    bool m_hasSpare = false;
};

// Example: with 2048 pixels over 200 to 1100 nm (span 900), the middle point x = 0.5 gets 650 +
// 0.015 * 900 * 0.25 = 653.375 nm.
std::vector<double> buildAxis(const SimDeviceConfig &config)
{
    // Out-of-range pixel counts are clamped, so a negative count gives an empty axis. A single
    // pixel sits at startNm because x is 0.
    const int n = std::clamp(config.pixels, 0, 65535);
    std::vector<double> axis(static_cast<size_t>(n));
    const double span = config.endNm - config.startNm;
    for (int i = 0; i < n; ++i) {
        const double x = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
        // A grating's axis bends a little; the bend keeps it strictly rising.
        axis[static_cast<size_t>(i)] = config.startNm + span * x + 0.015 * span * x * (1.0 - x);
    }
    return axis;
}

} // namespace

namespace {
// Atomic so that any thread can change the scale while others sleep.
std::atomic<double> g_timeScale{1.0};
} // namespace

void setTimeScale(double scale)
{
    if (std::isfinite(scale) && scale > 0)
        g_timeScale.store(scale);
}

double timeScale()
{
    return g_timeScale.load();
}

void sleepMicros(uint64_t micros)
{
    const double scale = g_timeScale.load();
    // Example: 1,500,000 µs at scale 0.1 becomes 150,000 µs.
    if (scale != 1.0)
        micros = static_cast<uint64_t>(static_cast<double>(micros) * scale);
    struct timespec left;
    left.tv_sec = static_cast<time_t>(micros / 1000000u);
    left.tv_nsec = static_cast<long>((micros % 1000000u) * 1000u);
    // Zero microseconds skips nanosleep entirely. After a signal (EINTR), sleeping resumes with
    // the remaining time; any other error ends the wait early.
    while (left.tv_sec > 0 || left.tv_nsec > 0) {
        struct timespec rest {};
        if (nanosleep(&left, &rest) == 0)
            break;
        if (errno != EINTR)
            break;
        left = rest;
    }
}

SimSpectrometer::SimSpectrometer(SimDeviceConfig config)
    : m_config(std::move(config))
    , m_wavelengths(buildAxis(m_config))
    , m_integrationUs(m_config.integrationUs)
    , m_averaging(m_config.averaging)
    , m_tecSetpointC(m_config.tecSetpointC)
    , m_tecFromC(m_config.ambientC)
    , m_tecChanged(std::chrono::steady_clock::now())
{
    // Problems reported by makeSource are discarded, and the device runs with whatever source it
    // returns.
    std::string ignored;
    setSource(makeSource(m_config.source, &ignored));
}

uint32_t SimSpectrometer::integrationUs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_integrationUs;
}

bool SimSpectrometer::setIntegrationUs(uint32_t micros)
{
    // The range check needs no lock because m_config is const.
    if (micros < m_config.minIntegrationUs || micros > m_config.maxIntegrationUs)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_integrationUs = micros;
    return true;
}

int SimSpectrometer::averaging() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_averaging;
}

bool SimSpectrometer::setAveraging(int scans)
{
    if (scans < 1 || scans > 255)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_averaging = scans;
    return true;
}

// Callers must hold m_mutex. Returns the temperature moving from m_tecFromC toward the set-point
// when cooling is on, or toward ambient when it is off.
double SimSpectrometer::temperatureLocked(std::chrono::steady_clock::time_point now) const
{
    const double target = m_tecEnabled ? m_tecSetpointC : m_config.ambientC;
    const double seconds = std::chrono::duration<double>(now - m_tecChanged).count();
    // A non-positive time constant means the detector reaches the target at once.
    if (m_config.tecTimeConstantS <= 0.0)
        return target;
    // Example: from 25 °C toward -10 °C with an 8 s constant, after 8 s this gives -10 + 35 *
    // e^-1, about 2.9 °C.
    return target + (m_tecFromC - target) * std::exp(-seconds / m_config.tecTimeConstantS);
}

double SimSpectrometer::temperatureC() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return temperatureLocked(std::chrono::steady_clock::now());
}

bool SimSpectrometer::tecEnabled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tecEnabled;
}

double SimSpectrometer::tecSetpointC() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tecSetpointC;
}

bool SimSpectrometer::setTecEnabled(bool enabled)
{
    if (!m_config.tecSupported)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    // The current temperature is captured before the target changes, so the curve continues from
    // where it is instead of jumping.
    m_tecFromC = temperatureLocked(now);
    m_tecChanged = now;
    m_tecEnabled = enabled;
    return true;
}

bool SimSpectrometer::setTecSetpointC(double celsius)
{
    if (!m_config.tecSupported || !std::isfinite(celsius) || celsius < -50.0 || celsius > 40.0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    m_tecFromC = temperatureLocked(now);
    m_tecChanged = now;
    m_tecSetpointC = celsius;
    return true;
}

bool SimSpectrometer::electricDarkEnabled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_electricDark;
}

bool SimSpectrometer::setElectricDarkEnabled(bool enabled)
{
    if (!m_config.electricDarkSupported)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_electricDark = enabled;
    return true;
}

namespace {

// A null source gives all zeros (darkness). Negative source values are clamped to zero per pixel.
std::vector<double> responseOf(const SpectralSource *source, const std::vector<double> &axis)
{
    std::vector<double> response(axis.size(), 0.0);
    if (source) {
        for (size_t i = 0; i < axis.size(); ++i)
            response[i] = std::max(0.0, source->countsPerMs(axis[i])); // power x responsivity
    }
    return response;
}

} // namespace

void SimSpectrometer::setSource(SourcePtr source)
{
    // A source counts as changing when now() returns a non-null snapshot. Such a source gets no
    // cached response and is sampled at every frame.
    const bool changes = source && source->now();
    // The response is computed before taking the lock, so the mutex is not held during the
    // per-pixel loop.
    std::vector<double> response = changes ? std::vector<double>() : responseOf(source.get(), m_wavelengths);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_source = std::move(source);
    m_response = std::move(response);
    m_sourceChanges = changes;
}

SourcePtr SimSpectrometer::source() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_source;
}

std::vector<double> SimSpectrometer::responseNow() const
{
    SourcePtr source;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_sourceChanges)
            return m_response;
        source = m_source;
    }
    // now() is called outside the lock on a copy of the shared pointer, so setSource can replace
    // the source meanwhile without blocking.
    const SourcePtr moment = source ? source->now() : nullptr;
    return responseOf(moment.get(), m_wavelengths);
}

std::vector<uint32_t> SimSpectrometer::acquire()
{
    uint64_t micros = 0;
    int scans = 1;
    bool changes = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        micros = m_integrationUs;
        scans = m_averaging;
        changes = m_sourceChanges;
    }
    std::vector<double> atStart;
    if (changes)
        atStart = responseNow();
    // Sleeps for the whole averaged exposure. Example: 10,000 µs times 4 scans is 40 ms before the
    // time scale is applied.
    sleepMicros(micros * static_cast<uint64_t>(std::max(1, scans)));
    std::vector<double> response = responseNow();
    // The light changed during the exposure: what the pixels gathered lies
    // between the start and the end.
    if (atStart.size() == response.size()) {
        for (size_t i = 0; i < response.size(); ++i)
            response[i] = 0.5 * (response[i] + atStart[i]);
    }
    // The per-scan integration time is passed on, so light and dark current scale with one scan
    // while averaging only narrows the noise.
    return frameFromResponse(response, static_cast<uint32_t>(micros), scans);
}

std::vector<uint32_t> SimSpectrometer::computeFrame(uint32_t integrationUs, int scans)
{
    return frameFromResponse(responseNow(), integrationUs, scans);
}

std::vector<uint32_t> SimSpectrometer::frameFromResponse(const std::vector<double> &response, uint32_t integrationUs,
                                                         int scans)
{
    scans = std::max(1, scans);
    double temperature = 0;
    bool electricDark = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        temperature = temperatureLocked(std::chrono::steady_clock::now());
        electricDark = m_electricDark;
    }
    // Each frame takes a distinct index. Mixing it with the device seed gives every frame its own
    // reproducible noise stream.
    const uint64_t frame = m_frameCounter.fetch_add(1);
    uint64_t seedState = m_config.seed * 0x2545F4914F6CDD1Dull + frame;
    Normal normal(splitmix64(seedState));

    const double ms = integrationUs / 1000.0;
    // Dark current doubles every 6 °C from 25 °C. Example: 0.05/ms over 10 ms is 0.5 counts at 25
    // °C and 1.0 at 31 °C.
    const double darkCurrent = m_config.darkCurrentPerMs * ms * std::exp2((temperature - 25.0) / 6.0);
    const double offset = electricDark ? 0.0 : m_config.darkCounts;
    // Averaging n scans divides the noise by √n: 4 scans halve it.
    const double averagingFactor = 1.0 / std::sqrt(static_cast<double>(scans));
    const double fullScale = static_cast<double>(std::max<uint32_t>(1, m_config.fullScaleCounts));

    std::vector<uint32_t> counts(response.size());
    for (size_t i = 0; i < response.size(); ++i) {
        const double light = response[i] * ms;
        const double electrons = light + darkCurrent;
        // Shot noise at two electrons per count, plus the read-out noise.
        const double sigma = std::sqrt(m_config.readNoiseCounts * m_config.readNoiseCounts + 0.5 * electrons);
        double value = offset + electrons + sigma * averagingFactor * normal.next();
        // A pixel that saturates in every scan stays saturated in the average.
        if (offset + electrons >= fullScale)
            value = fullScale;
        // Rounding and clamping keep every count within 0 .. fullScale, which is at least 1.
        value = std::clamp(std::round(value), 0.0, fullScale);
        counts[i] = static_cast<uint32_t>(value);
    }
    return counts;
}

} // namespace simspectro
