#pragma once

#include "common/DeviceProfile.h"
#include "mainwindow/ExperimentSettings.h"
#include "spectrometer/IntegrationTimeLimits.h"
#include "spectrometer/SpectrometerDeviceInfo.h"
#include "common/SpectrumCommon.h"

#include <QList>
#include <QString>
#include <QStringList>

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

} // namespace DeviceRegistration
