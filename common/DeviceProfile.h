/*
 * Plain data with defaults and no behaviour: the spectrometer's identity and vendor, the paths of
 * its stored files, the wavelength axis, acquisition and display settings, temperature-control and
 * electric-dark capabilities, the state and capture times of the dark, reference and calibration
 * data, and the record of an import from an older configuration.
 */
#pragma once

#include <QDateTime>
#include <QString>

// One spectrometer's stored profile (profile.ini in its own folder), in
// memory. The store that reads and writes it lives with the spectrometers.
struct DeviceProfile {
    QString vendor;
    QString vendorName;
    QString serial;
    QString model;
    QString profileDir;
    QString profileIniPath;
    QString darkPath;
    QString referencePath;
    QString calibrationPath;
    // The count and the range start at 0, an empty axis, until they are filled in.
    qint32 wavelengthCount = 0;
    double wavelengthMinNm = 0;
    double wavelengthMaxNm = 0;
    // 65535 is the top of an unsigned 16-bit count.
    double fullScaleCounts = 65535.0;
    bool wavelengthAxisMatches = true;
    double integrationTimeMs = 10.0;
    qint32 averaging = 1;
    qint32 smoothing = 0;
    double displayStartNm = 0;
    double displayEndNm = 0;
    bool tecControlSupported = false;
    bool tecTemperatureReadSupported = false;
    bool tecHasSetpoint = false;
    double tecSetpointC = -10.0;
    bool electricDarkSupported = false;
    bool electricDarkEnabled = false;
    bool hasDark = false;
    bool hasReference = false;
    bool hasCalibration = false;
    double darkIntegrationTimeMs = 0;
    double referenceIntegrationTimeMs = 0;
    // A default-constructed QDateTime is invalid, so each of these times reads as unset until it
    // is assigned.
    QDateTime darkCapturedAtUtc;
    QDateTime referenceCapturedAtUtc;
    QDateTime calibrationUpdatedAtUtc;
    QDateTime createdAtUtc;
    QDateTime updatedAtUtc;
    QDateTime lastLoadedAtUtc;
    QString legacyImportStatus = QStringLiteral("not_started");
    QDateTime legacyImportedAtUtc;
    QDateTime legacySourceModifiedAtUtc;
    QString legacySourceConfigPath;
    QString legacySourceExperiment;
    QString legacySourceVersion;
    QString legacyImportResult;
    bool legacySourceNewer = false;
    QString lastMessage;
};
