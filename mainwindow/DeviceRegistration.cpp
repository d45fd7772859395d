/*
 * Turns the spectrometer records found for a run into device entries, one per serial. For each
 * record, registerDevices first seeds averaging, smoothing and integration time from the
 * experiment, within the looked-up limits. A stored profile then overrides those settings, and
 * they are pushed to the device manager; for any setting the device refuses, the device's own
 * value is taken back into the entry. probeTecCapabilities is a separate, later step that records
 * cooler support in an entry and writes its profile, and chooseSerial picks which found serial a
 * run uses.
 */
#include "mainwindow/DeviceRegistration.h"

#include "mainwindow/AcquisitionRules.h"
#include "spectrometer/DeviceProfileStore.h"
#include "spectrometer/SpectrumDeviceManage.h"

#include <QtDebug>

#include <algorithm>

namespace DeviceRegistration {

// std::clamp keeps the value in 1..255: 0 becomes 1, 300 becomes 255 and 5 stays 5.
int clampAveraging(int averaging)
{
    return std::clamp(averaging, 1, 255);
}

// Bounded to 0..200: -3 becomes 0 and 250 becomes 200.
int clampSmoothing(int smoothing)
{
    return std::clamp(smoothing, 0, 200);
}

IntegrationTimeLimits seedFromExperiment(SpectrumCommon::device_info &info, const ExperimentSettings &experiment,
                                         const IntegrationTimeLimitRules &rules)
{
    info.averaging = clampAveraging(experiment.averaging);
    info.smoothing = clampSmoothing(experiment.smoothing);

    // The record's own minimum and maximum go to the lookup together with vendor, serial and
    // model, and whatever it returns replaces them before the time is bounded.
    const IntegrationTimeLimits limits = lookupIntegrationTimeLimits(
        rules, info.vendor, info.serial_number, info.model, info.min_integration_time, info.max_integration_time);
    info.min_integration_time = limits.minMs;
    info.max_integration_time = limits.maxMs;

    // An experiment time of 0 or less keeps the integration time the record came with.
    double time = experiment.integrationTime > 0 ? experiment.integrationTime : info.integration_time;
    // The averaging minimum can only raise the minimum, and only when more than one spectrum is
    // averaged. It is written into the record, while the returned limits keep the looked-up
    // values. Example: minimum 8, averaging minimum 20 and averaging 5 turn a time of 10 into 20.
    if (info.averaging > 1 && info.min_averaging_integration_time > 0)
        info.min_integration_time = std::max(info.min_integration_time, info.min_averaging_integration_time);
    time = std::max(time, info.min_integration_time);
    // A maximum of 0 or less sets no upper bound. Because the maximum is applied after the
    // minimum, it wins when the minimum exceeds it: minimum 300, maximum 200 and time 100 give
    // 300, then 200.
    if (info.max_integration_time > 0)
        time = std::min(time, info.max_integration_time);
    info.integration_time = time;
    return limits;
}

// Lowering to the maximum before raising to the minimum makes the minimum win when the two cross:
// time 500, maximum 200 and minimum 300 give 200, then 300. The record's limits must already be
// set, as registerDevices does by seeding first.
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

// The vendor fills both vendor and vendorName, and the serial fills both key and nativeKey.
// Averaging goes to scansToAverage, and smoothing is not carried.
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

// Example: found A and B, stored C, dialog not accepted: C is not among the found serials, so A is
// returned, while an accepted choice of B gives B. With no serial found the result is an empty
// string.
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

namespace {

// Loads or creates the profile of a new entry and takes its settings.
void loadProfile(DeviceEntry &entry, DeviceProfileStore &store)
{
    const QString &serial = entry.info.serial_number;
    DeviceProfile profile;
    QString error;
    // If loading fails, the entry keeps its seeded settings, its default profile and its capture
    // statuses, and only a warning is logged.
    if (!store.loadOrCreateDeviceProfile(describeForProfileStore(entry.info), &profile, &error)) {
        qWarning().noquote() << QStringLiteral("[PROFILE] load failed serial=%1: %2").arg(serial, error);
        return;
    }
    // The profile's settings replace those seeded from the experiment, bounded by the limits
    // already in the record.
    entry.profile = profile;
    applyProfileSettings(entry.info, profile);
    entry.darkStatus = profile.hasDark ? CaptureStatus::captured() : CaptureStatus::notCaptured();
    entry.referenceStatus = profile.hasReference ? CaptureStatus::captured() : CaptureStatus::notCaptured();
    qInfo().noquote() << QStringLiteral("[PROFILE] loaded serial=%1 path=%2 dark=%3 reference=%4 calibration=%5 legacy=%6")
                             .arg(profile.serial, profile.profileDir)
                             .arg(profile.hasDark ? 1 : 0)
                             .arg(profile.hasReference ? 1 : 0)
                             .arg(profile.hasCalibration ? 1 : 0)
                             .arg(profile.legacyImportStatus);
}

// Applies the entry's averaging and integration time to the device. A
// stored value the device refuses is not recorded: every frame is processed
// with the entry's settings, so it keeps what the device really uses.
void applySettings(DeviceEntry &entry, const Context &context)
{
    const QString &serial = entry.info.serial_number;
    // The snapshot is taken before anything is set, so it holds the values the device ran with;
    // these are put back into the entry on a refusal.
    const SpectrumDeviceMap known = context.manager->devicesSnapshot();
    const auto inDevice = known.constFind(serial);
    const auto refused = [&](const QString &text) {
        qWarning().noquote() << QStringLiteral("[ACQUISITION] %1").arg(text);
        if (context.refused)
            context.refused(serial, text);
    };
    QString error;
    // A refusal is reported and reverted only when the serial is in the snapshot; otherwise the
    // entry keeps the refused value.
    if (!context.manager->setDeviceAveraging(serial, entry.info.averaging, &error) && inDevice != known.constEnd()) {
        refused(AcquisitionRules::averagingRefusedText(serial, entry.info.averaging, inDevice->averaging, error));
        entry.info.averaging = inDevice->averaging;
    }
    // Cleared so that the averaging error does not run into the integration-time message.
    error.clear();
    if (!context.manager->setDeviceIntegrationTime(serial, entry.info.integration_time, &error)
        && inDevice != known.constEnd()) {
        refused(AcquisitionRules::integrationRefusedText(serial, entry.info.integration_time,
                                                         inDevice->integration_time, error));
        entry.info.integration_time = inDevice->integration_time;
    }
}

} // namespace

QString registerDevices(const QMap<QString, SpectrumCommon::device_info> &devices,
                        QMap<QString, DeviceEntry> &deviceMap, const Context &context)
{
    // Entries of an earlier run are dropped, including those whose serial is not found again.
    deviceMap.clear();
    // QMap keys are ascending, so this is the lowest serial. firstKey is called without a check,
    // so the map must hold at least one record.
    const QString first = devices.firstKey();
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        const QString serial = it.key();
        DeviceEntry entry;
        entry.info = it.value();
        // The map key decides: the record's serial is overwritten so that lookups by serial_number
        // find this entry.
        entry.info.serial_number = serial;

        const IntegrationTimeLimits limits = seedFromExperiment(entry.info, context.experiment, context.rules);
        qInfo().noquote() << QStringLiteral("[PROFILE] limit vendor=%1 serial=%2 min=%3 max=%4 source=%5")
                                 .arg(entry.info.vendor, serial, QString::number(limits.minMs, 'g', 10),
                                      QString::number(limits.maxMs, 'g', 10), limits.ruleLabel);
        entry.info.activated = serial == first;

        // Without a store the entry keeps its experiment-seeded settings; without a manager
        // nothing reaches the device.
        if (context.profileStore)
            loadProfile(entry, *context.profileStore);
        if (context.manager)
            applySettings(entry, context);
        deviceMap.insert(serial, entry);
    }
    return first;
}

// Without a manager nothing is asked or changed. A probe that fails with an empty error text stays
// silent and leaves entry and profile as they were.
void probeTecCapabilities(DeviceEntry &entry, const QString &serial, const Context &context)
{
    if (!context.manager)
        return;
    bool control = false;
    bool temperature = false;
    QString error;
    if (context.manager->isTecSupported(serial, &control, &temperature, &error)) {
        entry.info.tec_control_supported = control;
        entry.info.tec_temperature_supported = temperature;
        entry.profile.tecControlSupported = control;
        entry.profile.tecTemperatureReadSupported = temperature;
        // The -10 °C set point is given only when the profile has none yet; a set point already
        // held stays.
        if (control && !entry.profile.tecHasSetpoint) {
            entry.profile.tecHasSetpoint = true;
            entry.profile.tecSetpointC = -10.0;
        }
        // No error text is asked for, so a failed profile write goes unreported here.
        if (context.profileStore)
            context.profileStore->writeDeviceProfile(entry.profile, nullptr);
    } else if (!error.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[PROFILE] TEC capability probe failed: %1").arg(error);
    }
}

} // namespace DeviceRegistration
