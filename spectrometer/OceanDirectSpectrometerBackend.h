#pragma once

#include "spectrometer/ISpectrometerBackend.h"

#include <memory>

struct OceanDirectBackendState;

// Spectrometers driven through the OceanDirect SDK (Ocean Insight devices).
// Every device is addressed by its serial number. All operations but the
// identity, availability and electric-dark support queries are serialised by
// one mutex held for the whole operation, SDK calls included. No exception
// of the SDK leaves an operation.
class OceanDirectSpectrometerBackend final : public ISpectrometerBackend
{
public:
    OceanDirectSpectrometerBackend();
    ~OceanDirectSpectrometerBackend() override;

    OceanDirectSpectrometerBackend(const OceanDirectSpectrometerBackend &) = delete;
    OceanDirectSpectrometerBackend &operator=(const OceanDirectSpectrometerBackend &) = delete;

    QString backendId() const override;
    QString displayName() const override;
    bool isAvailable(QString *reason) override;
    QList<SpectrometerDeviceInfo> discoverDevices(QString *error) override;
    bool readSpectrum(const QString &key, QList<double> *counts, QString *error) override;
    bool setIntegrationTimeMs(const QString &key, double ms, QString *error) override;
    bool setAveraging(const QString &key, int scans, QString *error) override;
    void applyElectricDarkCorrection(bool enabled) override;
    bool supportsElectricDarkCorrection(const QString &key) override;
    bool isTecSupported(const QString &key, bool *controlSupported, bool *temperatureReadSupported,
                        QString *error) override;
    bool readTemperatureC(const QString &key, double *celsius, QString *error) override;
    bool getTecEnabled(const QString &key, bool *enabled, QString *error) override;
    bool getTecSetpointC(const QString &key, double *celsius, QString *error) override;
    bool setTecSetpointC(const QString &key, double celsius, QString *error) override;
    bool setTecEnabled(const QString &key, bool enabled, QString *error) override;
    void closeAll() override;

private:
    std::unique_ptr<OceanDirectBackendState> d;
};
