#pragma once

#include "spectrometer/SpectrometerDeviceInfo.h"

#include <QList>
#include <QString>

// The one interface through which spectrometers are found and driven.
// Device operations address a device by its key; error texts may be null.
// Nothing here throws: every failure is a false result and a text.
class ISpectrometerBackend
{
public:
    virtual ~ISpectrometerBackend();

    virtual QString backendId() const = 0;
    virtual QString displayName() const = 0;
    virtual bool isAvailable(QString *reason) = 0;
    virtual QList<SpectrometerDeviceInfo> discoverDevices(QString *error) = 0;
    virtual bool readSpectrum(const QString &key, QList<double> *counts, QString *error) = 0;
    virtual bool setIntegrationTimeMs(const QString &key, double ms, QString *error) = 0;
    virtual bool setAveraging(const QString &key, int scans, QString *error) = 0;
    virtual void applyElectricDarkCorrection(bool enabled) = 0;
    virtual bool supportsElectricDarkCorrection(const QString &key) = 0;
    virtual bool isTecSupported(const QString &key, bool *controlSupported, bool *temperatureReadSupported,
                                QString *error) = 0;
    virtual bool readTemperatureC(const QString &key, double *celsius, QString *error) = 0;
    virtual bool getTecEnabled(const QString &key, bool *enabled, QString *error) = 0;
    virtual bool getTecSetpointC(const QString &key, double *celsius, QString *error) = 0;
    virtual bool setTecSetpointC(const QString &key, double celsius, QString *error) = 0;
    virtual bool setTecEnabled(const QString &key, bool enabled, QString *error) = 0;
    virtual void closeAll() = 0;
};
