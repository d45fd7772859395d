#include "SpectrometerBackendFactory.h"

#include "CompositeSpectrometerBackend.h"
#include "VeltrixDirectSpectrometerBackend.h"

#include <QDebug>
#include <QMap>
#include <QMutexLocker>

#include <limits>

bool SpectrometerBackendFactory::builtInsRegistered = false;

namespace {

// Stands in for the OceanDirect backend on a machine without the OceanDirect
// SDK: it answers exactly as that backend does when the SDK gives no
// instance, so the factory logs it as unavailable and drops it.
class OceanDirectSdkMissingBackend : public ISpectrometerBackend
{
public:
    QString backendId() const override { return QStringLiteral("oceandirect"); }
    QString displayName() const override { return QStringLiteral("OceanDirect"); }
    bool isAvailable(QString *reason) override { return fail(reason); }
    QList<SpectrometerDeviceInfo> discoverDevices(QString *error) override
    {
        fail(error);
        return {};
    }
    bool readSpectrum(const QString &, QList<double> *counts, QString *error) override
    {
        if (counts)
            counts->clear();
        return fail(error);
    }
    bool setIntegrationTimeMs(const QString &, double, QString *error) override { return fail(error); }
    bool setAveraging(const QString &, int, QString *error) override { return fail(error); }
    void applyElectricDarkCorrection(bool) override {}
    bool supportsElectricDarkCorrection(const QString &) override { return false; }
    bool isTecSupported(const QString &, bool *control, bool *temperature, QString *error) override
    {
        if (control)
            *control = false;
        if (temperature)
            *temperature = false;
        return fail(error);
    }
    bool readTemperatureC(const QString &, double *celsius, QString *error) override
    {
        if (celsius)
            *celsius = std::numeric_limits<double>::quiet_NaN();
        return fail(error);
    }
    bool getTecEnabled(const QString &, bool *enabled, QString *error) override
    {
        if (enabled)
            *enabled = false;
        return fail(error);
    }
    bool getTecSetpointC(const QString &, double *celsius, QString *error) override
    {
        if (celsius)
            *celsius = std::numeric_limits<double>::quiet_NaN();
        return fail(error);
    }
    bool setTecSetpointC(const QString &, double, QString *error) override { return fail(error); }
    bool setTecEnabled(const QString &, bool, QString *error) override { return fail(error); }
    void closeAll() override {}

private:
    static bool fail(QString *error)
    {
        if (error)
            *error = QStringLiteral("OceanDirect API is not available");
        return false;
    }
};

} // namespace

QHash<QString, SpectrometerBackendFactory::BackendRegistration> &SpectrometerBackendFactory::registry()
{
    static QHash<QString, BackendRegistration> instance;
    return instance;
}

QMutex &SpectrometerBackendFactory::registryMutex()
{
    static QMutex instance;
    return instance;
}

void SpectrometerBackendFactory::registerBuiltIns()
{
    QMutexLocker locker(&registryMutex());
    if (builtInsRegistered)
        return;
    // The vendors this program knows; a vendor backend joins by one line here.
    registry().insert(QStringLiteral("oceandirect"),
                      {QStringLiteral("OceanDirect"), [] { return std::make_unique<OceanDirectSdkMissingBackend>(); }});
    registry().insert(QStringLiteral("veltrix"),
                      {QStringLiteral("Veltrix"), [] { return std::make_unique<VeltrixDirectSpectrometerBackend>(); }});
    builtInsRegistered = true;
}

void SpectrometerBackendFactory::registerBackend(const QString &id, const QString &displayName, Creator create)
{
    registerBuiltIns();
    QMutexLocker locker(&registryMutex());
    registry().insert(id, {displayName, std::move(create)});
}

QStringList SpectrometerBackendFactory::registeredIds()
{
    registerBuiltIns();
    QMutexLocker locker(&registryMutex());
    QStringList ids = registry().keys();
    ids.sort(Qt::CaseSensitive);
    return ids;
}

std::unique_ptr<ISpectrometerBackend> SpectrometerBackendFactory::createComposite(QString *error)
{
    registerBuiltIns();
    if (error)
        error->clear();

    // Copy the creators out; no backend is created while the lock is held.
    QMap<QString, Creator> creators; // sorted by id, case-sensitively
    {
        QMutexLocker locker(&registryMutex());
        for (auto it = registry().cbegin(); it != registry().cend(); ++it) {
            if (it.value().create)
                creators.insert(it.key(), it.value().create);
        }
    }

    std::vector<std::unique_ptr<ISpectrometerBackend>> usable;
    for (auto it = creators.cbegin(); it != creators.cend(); ++it) {
        std::unique_ptr<ISpectrometerBackend> backend = it.value()();
        if (!backend)
            continue;
        QString reason;
        if (backend->isAvailable(&reason)) {
            qInfo().noquote() << QStringLiteral("[SPECTROMETER] backend %1 available").arg(backend->backendId());
            usable.push_back(std::move(backend));
        } else {
            qInfo().noquote()
                << QStringLiteral("[SPECTROMETER] backend %1 unavailable: %2").arg(backend->backendId(), reason);
        }
    }
    if (usable.empty() && error)
        *error = QStringLiteral("未发现可用的光谱仪 SDK");
    return std::make_unique<CompositeSpectrometerBackend>(std::move(usable));
}
