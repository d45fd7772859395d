#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <dlfcn.h>
#include <memory>
#include <vector>

// A private copy of the simulated driver library in a fresh folder. Loading
// it gives a library instance of its own (devices, faults, call trace), so a
// test never sees what an earlier one left behind, not even a crashed
// library. A settings file "VeltrixDirectSim.ini" may be put beside it.
class SimLibraryCopy
{
public:
    // `variant`: empty for the full library, else a folder name under
    // veltrix-variants/ ("no-protocol", "no-temperature-serial").
    explicit SimLibraryCopy(const QString &variant = QString())
        : m_dir(keep(std::make_unique<QTemporaryDir>()))
    {
        QString source = QCoreApplication::applicationDirPath();
        if (!variant.isEmpty())
            source += QStringLiteral("/veltrix-variants/") + variant;
        source += QStringLiteral("/libVeltrixDirect.so");
        m_valid = m_dir.isValid() && QFile::copy(source, path());
    }
    ~SimLibraryCopy()
    {
        // A library the program's binding still holds (a crashed one) stays.
        if (m_handle)
            dlclose(m_handle);
    }
    SimLibraryCopy(const SimLibraryCopy &) = delete;
    SimLibraryCopy &operator=(const SimLibraryCopy &) = delete;

    bool isValid() const { return m_valid; }
    QString folder() const { return m_dir.path(); }
    QString path() const { return m_dir.filePath(QStringLiteral("libVeltrixDirect.so")); }

    bool writeSettings(const QByteArray &ini) const
    {
        QFile file(m_dir.filePath(QStringLiteral("VeltrixDirectSim.ini")));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(ini) == ini.size();
    }

    // An export of this copy; the library is the same instance the program's
    // binding gets when it loads the same path. (dlopen counts a reference
    // of its own, whatever the binding's QLibrary does.)
    QFunctionPointer resolve(const char *name)
    {
        if (!m_handle)
            m_handle = dlopen(QFile::encodeName(path()).constData(), RTLD_NOW | RTLD_LOCAL);
        return m_handle ? reinterpret_cast<QFunctionPointer>(dlsym(m_handle, name)) : nullptr;
    }

    QString trace() { return textExport("veltrix_sim_get_trace"); }
    QStringList traceLines() { return trace().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    void clearTrace()
    {
        if (auto clear = reinterpret_cast<void (*)()>(resolve("veltrix_sim_clear_trace")))
            clear();
    }
    QString problems() { return textExport("veltrix_sim_get_problems"); }

private:
    QString textExport(const char *name)
    {
        auto get = reinterpret_cast<int32_t (*)(char *, int32_t)>(resolve(name));
        if (!get)
            return QStringLiteral("<no %1>").arg(QLatin1String(name));
        QByteArray buffer(get(nullptr, 0) + 1, '\0');
        get(buffer.data(), static_cast<int32_t>(buffer.size()));
        return QString::fromLatin1(buffer.constData());
    }

        // The copies live until the process ends: the loader knows a library by
    // its file's inode as well, and a deleted copy's inode, reused by a later
    // copy, would hand that copy the earlier copy's still-loaded instance.
    static QTemporaryDir &keep(std::unique_ptr<QTemporaryDir> dir)
    {
        static std::vector<std::unique_ptr<QTemporaryDir>> kept;
        kept.push_back(std::move(dir));
        return *kept.back();
    }

    QTemporaryDir &m_dir;
    void *m_handle = nullptr;
    bool m_valid = false;
};

// Clears every setting of the simulated library, of the driver-library
// backend and of the simulated OceanDirect devices from the environment for
// the life of the object, and puts the previous values back afterwards.
class ScopedSimEnvironment
{
public:
    ScopedSimEnvironment()
    {
        for (const char *name : names()) {
            m_saved.append({name, qgetenv(name)});
            m_wasSet.append(qEnvironmentVariableIsSet(name));
            qunsetenv(name);
        }
    }
    ~ScopedSimEnvironment()
    {
        for (int i = 0; i < m_saved.size(); ++i) {
            if (m_wasSet.at(i))
                qputenv(m_saved.at(i).first.constData(), m_saved.at(i).second);
            else
                qunsetenv(m_saved.at(i).first.constData());
        }
    }
    void set(const char *name, const QByteArray &value) { qputenv(name, value); }
    void unset(const char *name) { qunsetenv(name); }

    static QList<const char *> names()
    {
        return {"ORVANTA_SIM_VELTRIX_DEVICES", "ORVANTA_SIM_VELTRIX_SOURCE", "ORVANTA_SIM_VELTRIX_FAULTS",
                "ORVANTA_SIM_VELTRIX_CONFIG",  "ORVANTA_DISABLE_VELTRIX",    "ORVANTA_VELTRIX_PROTOCOL",
                "ORVANTA_VELTRIX_DISABLED",    "ORVANTA_SIM_OCEAN_DEVICES", "ORVANTA_SIM_OCEAN_SOURCE",
                "ORVANTA_SIM_OCEAN_FAULTS",    "ORVANTA_SIM_OCEAN_CONFIG"};
    }

private:
    QList<QPair<QByteArray, QByteArray>> m_saved;
    QList<bool> m_wasSet;
};
