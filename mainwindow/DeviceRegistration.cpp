#include "mainwindow/DeviceRegistration.h"

#include <algorithm>

namespace DeviceRegistration {

int clampAveraging(int averaging)
{
    return std::clamp(averaging, 1, 255);
}

int clampSmoothing(int smoothing)
{
    return std::clamp(smoothing, 0, 200);
}

IntegrationTimeLimits seedFromExperiment(SpectrumCommon::device_info &info, const ExperimentSettings &experiment,
                                         const IntegrationTimeLimitRules &rules)
{
    info.averaging = clampAveraging(experiment.averaging);
    info.smoothing = clampSmoothing(experiment.smoothing);

    const IntegrationTimeLimits limits = lookupIntegrationTimeLimits(
        rules, info.vendor, info.serial_number, info.model, info.min_integration_time, info.max_integration_time);
    info.min_integration_time = limits.minMs;
    info.max_integration_time = limits.maxMs;

    double time = experiment.integrationTime > 0 ? experiment.integrationTime : info.integration_time;
    if (info.averaging > 1 && info.min_averaging_integration_time > 0)
        info.min_integration_time = std::max(info.min_integration_time, info.min_averaging_integration_time);
    time = std::max(time, info.min_integration_time);
    if (info.max_integration_time > 0)
        time = std::min(time, info.max_integration_time);
    info.integration_time = time;
    return limits;
}

void applyProfileSettings(SpectrumCommon::device_info &info, const DeviceProfile &profile)
{
    double time = profile.integrationTimeMs;
    if (info.max_integration_time > 0)
        time = std::min(time, info.max_integration_time);
    time = std::max(time, info.min_integration_time);
    info.integration_time = time;
    info.averaging = clampAveraging(profile.averaging);
    info.smoothing = clampSmoothing(profile.smoothing);
}

SpectrometerDeviceInfo describeForProfileStore(const SpectrumCommon::device_info &info)
{
    SpectrometerDeviceInfo d;
    d.vendor = info.vendor;
    d.vendorName = info.vendor;
    d.key = info.serial_number;
    d.nativeKey = info.serial_number;
    d.model = info.model;
    d.wavelengthsNm = info.wavelengths;
    d.integrationTimeMs = info.integration_time;
    d.minIntegrationTimeMs = info.min_integration_time;
    d.minAveragingIntegrationTimeMs = info.min_averaging_integration_time;
    d.maxIntegrationTimeMs = info.max_integration_time;
    d.integrationTimeIncrementMs = info.integration_time_increment;
    d.scansToAverage = info.averaging;
    d.tecControlSupported = info.tec_control_supported;
    d.temperatureReadSupported = info.tec_temperature_supported;
    d.electricDarkSupported = info.electric_dark_supported;
    d.fullScaleCounts = info.full_scale_counts;
    return d;
}

QString chooseSerial(const QStringList &foundAscending, const QString &stored, bool accepted,
                     const QString &selected)
{
    QString chosen = stored;
    if (accepted && !selected.isEmpty())
        chosen = selected;
    if (!foundAscending.contains(chosen))
        chosen = foundAscending.isEmpty() ? QString() : foundAscending.first();
    return chosen;
}

} // namespace DeviceRegistration
