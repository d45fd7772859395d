/*
 * Carries what discovery learns of one device. The manager copies it into a
 * SpectrumCommon::device_info record, keeping only devices with more than one wavelength. It
 * records a scansToAverage below 2 as 1 and replaces a fullScaleCounts not above 0 with 65535. The
 * averaging defaults equal the 1..255 range.
 */
#pragma once

#include <QList>
#include <QString>

// One spectrometer as a backend reports it.
struct SpectrometerDeviceInfo {
    QString vendor;
    QString vendorName;
    QString key;
    QString nativeKey;
    QString model;
    QString hardwareVersion;
    QList<double> wavelengthsNm;
    double integrationTimeMs = 0;
    double minIntegrationTimeMs = 0;
    double minAveragingIntegrationTimeMs = 0;
    double maxIntegrationTimeMs = 0;
    double integrationTimeIncrementMs = 0;
    qint32 scansToAverage = 1;
    bool tecControlSupported = false;
    bool temperatureReadSupported = false;
    bool electricDarkSupported = false;
    bool capabilityBit11 = false;
    bool capabilityBit9 = false;
    bool capabilityBit12 = false;
    bool reportedByBackend = false;
    double fullScaleCounts = 65535.0;
    double limitMinMs = 0;
    double limitMaxMs = 0;
    double limitIncrementMs = 0;
    qint32 averagingMin = 1;
    qint32 averagingMax = 255;
};
