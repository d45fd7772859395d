// Child process for the logger tests: starts file logging under the data
// root given as argv[1], writes each following argument as a debug message,
// and stops. The debug switch is read once per process, so each environment
// variant needs its own process.
#include "app/AppPaths.h"
#include "app/FileLogger.h"

#include <QCoreApplication>
#include <QDebug>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 3;
    const AppPaths paths = resolveAppPaths(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[1]));
    QString error;
    if (!startFileLogging(paths, &error))
        return 4;
    for (int i = 2; i < argc; ++i)
        qDebug().noquote() << QString::fromUtf8(argv[i]);
    stopFileLogging();
    return 0;
}
