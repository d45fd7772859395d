#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// Points HOME, the XDG folders, the documents folder and Qt's settings
// stores at a fresh temporary folder, so a test never touches the real user
// folders or another test's files. Restores nothing: each test (or the whole
// process, see ORV_TEST_MAIN) gets its own and the folder is removed at the end.
class TestSandbox
{
public:
    TestSandbox();
    ~TestSandbox();

    QString root() const;
    QString home() const;            // HOME
    QString dataHome() const;        // XDG_DATA_HOME
    QString configHome() const;      // XDG_CONFIG_HOME
    QString documents() const;       // the documents folder
    // Where the program's data root lands here (XDG_DATA_HOME/Veltrix/Orvanta).
    QString appDataRoot() const;
    // A path under root(), created as a folder when `create` is true.
    QString path(const QString &relative, bool create = false) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Sets the process-wide sandbox up before the application object exists.
void installProcessSandbox();
