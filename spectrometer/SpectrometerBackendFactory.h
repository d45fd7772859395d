#pragma once

#include "spectrometer/ISpectrometerBackend.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Builds the composite backend over every vendor backend usable on this
// machine. The registry of backend creators is process-wide; the built-in
// vendors ("oceandirect", "veltrix") are registered on first use. The
// composite owns the usable backends in the order of their sorted ids.
class SpectrometerBackendFactory
{
public:
    using Creator = std::function<std::unique_ptr<ISpectrometerBackend>()>;

    // Always a composite, never null; `error` (may be null) says when no
    // vendor backend is usable.
    static std::unique_ptr<ISpectrometerBackend> createComposite(QString *error = nullptr);

    // Adds a backend under `id`, or replaces the one registered under it
    // (the built-ins are in place first). For vendors that arrive later and
    // for tests; `create` may be empty to leave the id out.
    static void registerBackend(const QString &id, const QString &displayName, Creator create);

    // The registered ids, sorted as createComposite walks them.
    static QStringList registeredIds();

private:
    struct BackendRegistration {
        QString displayName;
        Creator create;
    };

    static void registerBuiltIns();
    static QHash<QString, BackendRegistration> &registry();
    static QMutex &registryMutex();
    static bool builtInsRegistered;
};
