#pragma once

#include "app/AppPaths.h"
#include "processing/CalibrationFile.h"
#include "processing/ColourTables.h"
#include "mainwindow/DeviceDataHost.h"
#include "spectrometer/IntegrationTimeLimits.h"
#include "common/SpectrumCommon.h"

#include <QList>
#include <QMap>
#include <QString>

// The active spectrometer's per-pixel tables besides the dark and the white
// reference: its radiometric calibration coefficients (from calibration.cal
// in its profile folder, or handed over by the calibration info page), and
// the luminous-efficiency, colour-matching and dominant-wavelength tables
// read from the config folder beside the executable and laid onto the
// device's wavelengths.
class DeviceCalibrationData
{
public:
    // How a coefficient map fits a device's wavelengths.
    enum class Fit {
        Fits,
        Empty,          // no coefficients
        CountDiffers,   // another number of points (or a device without wavelengths)
        Mismatch,       // a wavelength more than 1 % away from the device's
    };

    // `configDir`: the folder of the three tables; empty means "config"
    // beside the executable.
    explicit DeviceCalibrationData(DeviceDataHost &host, const AppPaths &paths = appPaths(),
                                   const QString &configDir = QString());

    static QString shippedConfigDir();
    QString configDir() const { return m_configDir; }
    // "calibration.cal" in the calibration folder of the data root.
    QString defaultCalibrationPath() const;

    // --- Coefficients ---
    const CalibrationCoefficients &coefficients() const { return m_coefficients; }
    void setCoefficients(const CalibrationCoefficients &coefficients) { m_coefficients = coefficients; }
    void clearCoefficients() { m_coefficients.clear(); }

    // Reads a coefficient file: each wavelength with the coefficient at its
    // position, over the length the two lists share (a damaged file gives an
    // empty map). Tells the runtime log what happened.
    CalibrationCoefficients loadSelectedCalibrationFile(const QString &path);
    // The same for the active profile's file (else the default place), for
    // the calibration info page.
    CalibrationCoefficients loadCalibrationFile();

    static Fit fitsWavelengths(const CalibrationCoefficients &coefficients, const QList<double> &wavelengths);

    // Coefficients handed over by the calibration info page: checked against
    // the active device, applied to it and written to its calibration.cal.
    // True when they were applied (the file may still have failed).
    bool applyCoefficients(const CalibrationCoefficients &coefficients);

    // --- Colour and luminous tables (read once at bring-up) ---
    // A file that is missing, empty or whose first row has another field
    // count changes nothing.
    void loadLuminousEfficiency(const QList<double> &deviceWavelengths);
    void loadColorObserver(const QList<double> &deviceWavelengths);
    void loadColorStandard();

    const QMap<double, double> &luminousEfficiencyTable() const { return m_luminous; }
    const ColourTables::ObserverTables &observerTables() const { return m_observer; }
    const ColourTables::StandardTables &colorStandardTables() const { return m_standard; }

    // Copies the tables into a frame record, values in wavelength order.
    void copyTablesInto(SpectrumCommon::device_info &info) const;

    static QMap<double, double> resampleToDeviceGrid(const QList<double> &deviceWavelengths,
                                                     const QMap<double, double> &table, double step);

    // --- Queries of the pages ---
    // The active entry has coefficients and a wavelength list that is empty
    // or exactly as long.
    static bool hasRadiometricCalibration(const QMap<QString, DeviceEntry> &deviceMap);
    // The entry whose integration-time limits count: the one of
    // `currentSerial`, else the last activated one; null when none.
    static const DeviceEntry *limitsEntry(const QMap<QString, DeviceEntry> &deviceMap, const QString &currentSerial);
    // The lowest integration time (ms) of that entry by the limit rules and
    // its own limits; 1.0 without such an entry.
    static double minimumIntegrationTimeMs(const QMap<QString, DeviceEntry> &deviceMap, const QString &currentSerial,
                                           const IntegrationTimeLimitRules &rules);

private:
    CalibrationCoefficients readCoefficientFile(const QString &path, bool selected);

    DeviceDataHost &m_host;
    AppPaths m_paths;
    QString m_configDir;
    CalibrationCoefficients m_coefficients;
    QMap<double, double> m_luminous;
    ColourTables::ObserverTables m_observer;
    ColourTables::StandardTables m_standard;
};
