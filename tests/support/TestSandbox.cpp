/*
 * Builds a fresh temporary root and points the process's home, XDG and documents variables, and
 * all four QSettings stores, into it. The constructor creates the folder tree through point(). The
 * accessors rebuild the same paths from root(), so a folder renamed in point() must be renamed
 * there too. installProcessSandbox creates one sandbox for the whole process on its first call.
 */
#include "tests/support/TestSandbox.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {
void point(const QString &root)
{
    const QString home = root + QStringLiteral("/home");
    const QString data = home + QStringLiteral("/.local/share");
    const QString config = home + QStringLiteral("/.config");
    const QString cache = home + QStringLiteral("/.cache");
    const QString runtime = root + QStringLiteral("/runtime");
    const QString docs = home + QStringLiteral("/Documents");
    for (const QString &d : {home, data, config, cache, runtime, docs})
        QDir().mkpath(d);
    // Owner-only access on the runtime folder, because the XDG base directory rules require it and
    // Qt checks it when it resolves XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", docs.toUtf8());
    // Qt caches the settings folders on first use; point them here directly.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    // System-scope stores also go under the root, so a test never reads settings installed on the
    // machine.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, root + QStringLiteral("/etc-xdg"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, root + QStringLiteral("/etc-xdg"));
}
} // namespace

TestSandbox::TestSandbox()
    : m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvanta-test-XXXXXX")))
{
    point(m_dir->path());
}

TestSandbox::~TestSandbox() = default;

QString TestSandbox::root() const { return m_dir->path(); }
QString TestSandbox::home() const { return root() + QStringLiteral("/home"); }
QString TestSandbox::dataHome() const { return home() + QStringLiteral("/.local/share"); }
QString TestSandbox::configHome() const { return home() + QStringLiteral("/.config"); }
QString TestSandbox::documents() const { return home() + QStringLiteral("/Documents"); }
QString TestSandbox::appDataRoot() const { return dataHome() + QStringLiteral("/Veltrix/Orvanta"); }

// Joins relative onto root with QDir::filePath. For example, path("logs/run1", true) returns
// <root>/logs/run1 and creates every missing folder along it.
QString TestSandbox::path(const QString &relative, bool create) const
{
    const QString p = QDir(root()).filePath(relative);
    if (create)
        QDir().mkpath(p);
    return p;
}

void installProcessSandbox()
{
    // The function-local static is initialised only on the first call, so later calls make no
    // second sandbox and do not repoint the environment again.
    static TestSandbox *sandbox = new TestSandbox(); // lives until exit
    Q_UNUSED(sandbox)
}
