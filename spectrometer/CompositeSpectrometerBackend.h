#pragma once

#include "spectrometer/ISpectrometerBackend.h"

#include <QHash>

#include <memory>
#include <vector>

// The one backend the acquisition manager holds: it owns the vendor backends
// usable at start, merges their devices under keys unique across all of them
// (the trimmed serial number; repeats get "-2", "-3", ...) and forwards each
// device operation to the backend that reported the device, with that
// backend's own key. It has no lock: discovery and closeAll must not overlap
// other calls, which each vendor backend serialises for itself.
class CompositeSpectrometerBackend : public ISpectrometerBackend
{
public:
    explicit CompositeSpectrometerBackend(std::vector<std::unique_ptr<ISpectrometerBackend>> backends);
    ~CompositeSpectrometerBackend() override;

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

    // The owned vendor backends, in order (for inspection).
    const std::vector<std::unique_ptr<ISpectrometerBackend>> &ownedBackends() const { return backends; }

private:
    struct BackendRoute {
        ISpectrometerBackend *backend = nullptr; // points into `backends`
        QString nativeKey;
    };
    const BackendRoute *route(const QString &key, QString *error) const;

    std::vector<std::unique_ptr<ISpectrometerBackend>> backends;
    QHash<QString, BackendRoute> routes;
};
