#pragma once

#include "common/DeviceProfile.h"
#include "mainwindow/ExperimentSettings.h"
#include "spectrometer/IntegrationTimeLimits.h"
#include "spectrometer/SpectrometerDeviceInfo.h"
#include "common/SpectrumCommon.h"

#include "common/DeviceEntry.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class DeviceProfileStore;
class SpectrumDeviceManage;

// The arithmetic of registering a spectrometer, apart from the window.
namespace DeviceRegistration {

int clampAveraging(int averaging);   // 1..255
int clampSmoothing(int smoothing);   // 0..200

// Seeds a freshly discovered record with the experiment's averaging,
// smoothing and integration time, bounded by the integration-time limits
// (a larger minimum applies when more than one spectrum is averaged).
// Writes min_integration_time, max_integration_time, averaging, smoothing
// and integration_time; returns the limits looked up.
IntegrationTimeLimits seedFromExperiment(SpectrumCommon::device_info &info, const ExperimentSettings &experiment,
                                         const IntegrationTimeLimitRules &rules);

// Takes the stored profile's integration time (lowered to the maximum, then
// raised to the minimum), averaging and smoothing into the record.
void applyProfileSettings(SpectrumCommon::device_info &info, const DeviceProfile &profile);

// The device as the profile store wants it described.
SpectrometerDeviceInfo describeForProfileStore(const SpectrumCommon::device_info &info);

// The serial used for the run when several spectrometers were found: the
// stored one, replaced by the dialog's choice when it was accepted with a
// non-empty serial; the first serial (ascending) when that is not among
// the found ones.
QString chooseSerial(const QStringList &foundAscending, const QString &stored, bool accepted,
                     const QString &selected);

// What registering the spectrometers of a run uses.
struct Context {
    const ExperimentSettings &experiment;
    const IntegrationTimeLimitRules &rules;
    DeviceProfileStore *profileStore = nullptr;   // none: profiles are not read or written
    SpectrumDeviceManage *manager = nullptr;      // none: settings are not applied
    // A stored setting the device refused (the device's own value is kept).
    std::function<void(const QString &serial, const QString &text)> refused;
};

// Fills `deviceMap` anew with one entry per discovered record (at least
// one), in serial order: the record seeded from the experiment and bounded
// by the integration-time limits, the stored profile loaded or created and
// its settings taken, the settings applied to the device. Only the first
// serial is activated; it is returned.
QString registerDevices(const QMap<QString, SpectrumCommon::device_info> &devices,
                        QMap<QString, DeviceEntry> &deviceMap, const Context &context);

// Asks the device of an entry whether it has a cooler and can read its
// temperature; records the answer in the entry and its profile (a cooler
// without set point gets -10 °C) and writes the profile.
void probeTecCapabilities(DeviceEntry &entry, const QString &serial, const Context &context);

} // namespace DeviceRegistration
