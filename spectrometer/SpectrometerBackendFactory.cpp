/*
 * Keeps a process-wide map from backend id to a display name and a creator, and builds one
 * composite backend from it. The two built-in vendors are added on first use, under the same mutex
 * that guards every later read or write of the map. createComposite copies the creators out under
 * that lock, then creates each backend outside it in ascending id order. It keeps only the
 * backends that report themselves available and logs each outcome. The composite is returned even
 * when nothing is usable; the error text then says so.
 */
#include "spectrometer/SpectrometerBackendFactory.h"

#include "spectrometer/CompositeSpectrometerBackend.h"
#include "spectrometer/OceanDirectSpectrometerBackend.h"
#include "spectrometer/VeltrixDirectSpectrometerBackend.h"

#include <QDebug>
#include <QMap>
#include <QMutexLocker>

// Set only once, under registryMutex, and never reset; a later registerBackend under a built-in id
// therefore replaces it for the rest of the process.
bool SpectrometerBackendFactory::builtInsRegistered = false;

// A function-local static, so the hash is built on first call and exists whatever order other
// statics are initialised in.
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
                      {QStringLiteral("OceanDirect"), [] { return std::make_unique<OceanDirectSpectrometerBackend>(); }});
    registry().insert(QStringLiteral("veltrix"),
                      {QStringLiteral("Veltrix"), [] { return std::make_unique<VeltrixDirectSpectrometerBackend>(); }});
    builtInsRegistered = true;
}

void SpectrometerBackendFactory::registerBackend(const QString &id, const QString &displayName, Creator create)
{
    // Called before this function takes the lock, because registerBuiltIns locks the same
    // non-recursive mutex itself. Running it first also means an id given here overrides a
    // built-in instead of being overwritten by it later.
    registerBuiltIns();
    QMutexLocker locker(&registryMutex());
    registry().insert(id, {displayName, std::move(create)});
}

QStringList SpectrometerBackendFactory::registeredIds()
{
    registerBuiltIns();
    QMutexLocker locker(&registryMutex());
    QStringList ids = registry().keys();
    // QHash keys come in no fixed order; sorting case-sensitively gives the same order as the QMap
    // walked in createComposite.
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
            // An empty creator leaves the id out, which is how registerBackend can hide a built-in
            // vendor.
            if (it.value().create)
                creators.insert(it.key(), it.value().create);
        }
    }

    std::vector<std::unique_ptr<ISpectrometerBackend>> usable;
    for (auto it = creators.cbegin(); it != creators.cend(); ++it) {
        std::unique_ptr<ISpectrometerBackend> backend = it.value()();
        // A creator that returns null is skipped without any log line.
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
    // Never null: with no usable vendor the composite is built over an empty list.
    return std::make_unique<CompositeSpectrometerBackend>(std::move(usable));
}
