/*
 * Presents several owned vendor backends as one backend. discoverDevices asks each available
 * backend for its devices, gives each device a key that no earlier device in the same discovery
 * has, and records in routes which backend and which backend-specific key answer for that device.
 * Each per-device call looks its key up through route and forwards to that backend with the native
 * key, failing with a not-open message when the key is absent. Routes start empty on every
 * discovery and are emptied by closeAll, so keys from an earlier discovery stop working after
 * either. Settings that are not per device, such as electric dark correction, go to every backend.
 */
#include "spectrometer/CompositeSpectrometerBackend.h"

#include <QDebug>
#include <QSet>
#include <QStringList>

#include <limits>

// Takes ownership of the vector's backends. Their order is the order discovery asks them in, so it
// decides which device keeps a plain key when two keys collide.
CompositeSpectrometerBackend::CompositeSpectrometerBackend(std::vector<std::unique_ptr<ISpectrometerBackend>> owned)
    : backends(std::move(owned))
{
}

CompositeSpectrometerBackend::~CompositeSpectrometerBackend()
{
    // Every backend closes its devices while all the backends still exist.
    for (const auto &backend : backends)
        backend->closeAll();
    // routes hold raw pointers into backends, so they are dropped before any backend is destroyed.
    routes.clear();
    // `backends` then destroys them in order.
    while (!backends.empty())
        backends.erase(backends.begin());
}

QString CompositeSpectrometerBackend::backendId() const
{
    return QStringLiteral("composite");
}

QString CompositeSpectrometerBackend::displayName() const
{
    return QStringLiteral("Composite");
}

bool CompositeSpectrometerBackend::isAvailable(QString *reason)
{
    if (reason)
        reason->clear();
    // The result is true as soon as one backend is available. The backends' own reasons are not
    // collected, so reason only ever gets the generic text. An empty backends list gives false.
    for (const auto &backend : backends) {
        if (backend->isAvailable(nullptr))
            return true;
    }
    if (reason)
        *reason = QStringLiteral("No spectrometer backend is available.");
    return false;
}

QList<SpectrometerDeviceInfo> CompositeSpectrometerBackend::discoverDevices(QString *error)
{
    if (error)
        error->clear();
    // Clearing first means a device not found in this pass can no longer be reached by its old
    // key.
    routes.clear();
    QList<SpectrometerDeviceInfo> result;
    QStringList errors;
    QSet<QString> usedKeys;

    for (const auto &owned : backends) {
        ISpectrometerBackend *backend = owned.get();
        QString reason;
        // An unavailable backend is logged and skipped, and it adds nothing to error.
        if (!backend->isAvailable(&reason)) {
            qInfo().noquote() << QStringLiteral("[SPECTROMETER] backend %1 unavailable: %2").arg(backend->backendId(), reason);
            continue;
        }
        QString backendError;
        QList<SpectrometerDeviceInfo> found = backend->discoverDevices(&backendError);
        // A backend's error is collected, but any devices it did return are still used.
        if (!backendError.trimmed().isEmpty())
            errors.append(QStringLiteral("%1: %2").arg(backend->backendId(), backendError.trimmed()));

        for (SpectrometerDeviceInfo &device : found) {
            if (device.vendor.trimmed().isEmpty())
                device.vendor = backend->backendId();
            if (device.vendorName.trimmed().isEmpty())
                device.vendorName = backend->displayName();
            // nativeKey copies key before key is rewritten below, so the backend later receives
            // the key it reported.
            if (device.nativeKey.trimmed().isEmpty())
                device.nativeKey = device.key;

            // The base key is the trimmed key, else the trimmed native key, else
            // "<vendor>-device".
            QString base = device.key.trimmed();
            if (base.isEmpty())
                base = device.nativeKey.trimmed();
            if (base.isEmpty())
                base = QStringLiteral("%1-device").arg(device.vendor);
            QString candidate = base;
            // Two devices reporting "ABC": the first keeps "ABC", the second tests "ABC-2" and
            // takes it, and a third would get "ABC-3".
            for (int counter = 2; usedKeys.contains(candidate); ++counter)
                candidate = QStringLiteral("%1-%2").arg(base, QString::number(counter));
            if (candidate != base)
                qWarning().noquote() << QStringLiteral("[SPECTROMETER] duplicate serial %1, using %2").arg(base, candidate);

            device.key = candidate;
            usedKeys.insert(candidate);
            // candidate is unique within this pass, so no route is overwritten.
            routes.insert(candidate, BackendRoute{backend, device.nativeKey});
            qInfo().noquote() << QStringLiteral("[SPECTROMETER] discovered vendor=%1 model=%2 serial=%3 key=%4 pixels=%5")
                                     .arg(device.vendorName, device.model, device.key, device.nativeKey,
                                          QString::number(device.wavelengthsNm.size()));
            result.append(device);
        }
    }
    // All backend errors are joined with "; ", for example "a: x; b: y". The devices found are
    // returned even when errors exist.
    if (error && !errors.isEmpty())
        *error = errors.join(QStringLiteral("; "));
    return result;
}

const CompositeSpectrometerBackend::BackendRoute *CompositeSpectrometerBackend::route(const QString &key,
                                                                                      QString *error) const
{
    // The returned pointer points into routes and stays valid only until the next discovery or
    // closeAll.
    const auto it = routes.constFind(key);
    if (it == routes.constEnd()) {
        if (error)
            *error = QStringLiteral("Spectrometer device is not open: %1").arg(key);
        return nullptr;
    }
    return &it.value();
}

bool CompositeSpectrometerBackend::readSpectrum(const QString &key, QList<double> *counts, QString *error)
{
    const BackendRoute *r = route(key, error);
    // The backend is called only when a route exists. Otherwise error keeps the not-open text from
    // route.
    return r && r->backend->readSpectrum(r->nativeKey, counts, error);
}

bool CompositeSpectrometerBackend::setIntegrationTimeMs(const QString &key, double ms, QString *error)
{
    const BackendRoute *r = route(key, error);
    return r && r->backend->setIntegrationTimeMs(r->nativeKey, ms, error);
}

bool CompositeSpectrometerBackend::setAveraging(const QString &key, int scans, QString *error)
{
    const BackendRoute *r = route(key, error);
    return r && r->backend->setAveraging(r->nativeKey, scans, error);
}

void CompositeSpectrometerBackend::applyElectricDarkCorrection(bool enabled)
{
    // Reaches every backend, including those with no open device.
    for (const auto &backend : backends)
        backend->applyElectricDarkCorrection(enabled);
}

bool CompositeSpectrometerBackend::supportsElectricDarkCorrection(const QString &key)
{
    const auto it = routes.constFind(key);
    // An unknown key gives false and sets no message.
    return it != routes.constEnd() && it->backend->supportsElectricDarkCorrection(it->nativeKey);
}

bool CompositeSpectrometerBackend::isTecSupported(const QString &key, bool *controlSupported,
                                                  bool *temperatureReadSupported, QString *error)
{
    // Outputs are reset even for a key that is not open.
    if (controlSupported)
        *controlSupported = false;
    if (temperatureReadSupported)
        *temperatureReadSupported = false;
    const BackendRoute *r = route(key, error);
    return r && r->backend->isTecSupported(r->nativeKey, controlSupported, temperatureReadSupported, error);
}

bool CompositeSpectrometerBackend::readTemperatureC(const QString &key, double *celsius, QString *error)
{
    // NaN is stored first, so a failed lookup leaves no stale reading.
    if (celsius)
        *celsius = std::numeric_limits<double>::quiet_NaN();
    const BackendRoute *r = route(key, error);
    return r && r->backend->readTemperatureC(r->nativeKey, celsius, error);
}

bool CompositeSpectrometerBackend::getTecEnabled(const QString &key, bool *enabled, QString *error)
{
    // false is stored first, so an unknown key reads as disabled.
    if (enabled)
        *enabled = false;
    const BackendRoute *r = route(key, error);
    return r && r->backend->getTecEnabled(r->nativeKey, enabled, error);
}

bool CompositeSpectrometerBackend::getTecSetpointC(const QString &key, double *celsius, QString *error)
{
    if (celsius)
        *celsius = std::numeric_limits<double>::quiet_NaN();
    const BackendRoute *r = route(key, error);
    return r && r->backend->getTecSetpointC(r->nativeKey, celsius, error);
}

bool CompositeSpectrometerBackend::setTecSetpointC(const QString &key, double celsius, QString *error)
{
    const BackendRoute *r = route(key, error);
    return r && r->backend->setTecSetpointC(r->nativeKey, celsius, error);
}

bool CompositeSpectrometerBackend::setTecEnabled(const QString &key, bool enabled, QString *error)
{
    const BackendRoute *r = route(key, error);
    return r && r->backend->setTecEnabled(r->nativeKey, enabled, error);
}

void CompositeSpectrometerBackend::closeAll()
{
    for (const auto &backend : backends)
        backend->closeAll();
    // After this, every key needs a new discovery before it can be used.
    routes.clear();
}
