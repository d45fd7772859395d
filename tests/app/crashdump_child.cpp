// Child process for the crash-dump tests: arms the dump writer in the folder
// given as argv[2], proves that a fault inside a guarded driver call is still
// isolated, then crashes on purpose as argv[1] says:
//   segv         a null write on the main thread
//   segv-thread  a null write on a second thread
//   exception    a C++ exception nothing catches
//   in-logger    a null write inside the Qt message handler while it holds
//                its lock
//   log-locked   a null write while the thread holds the lock the message
//                handler needs (a crash path that logged would hang here)
#include "app/BreakpadHandler.h"
#include "platform/FaultSignals.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

void nullWrite()
{
    volatile int *p = nullptr;
    *p = 42;
}

std::mutex g_logMutex;

void crashingHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (message.contains(QLatin1String("crash now")))
        nullWrite();
}

void lockingHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    const QByteArray text = message.toUtf8() + '\n';
    (void)!write(STDERR_FILENO, text.constData(), size_t(text.size()));
}

void onCrashSeen(bool, QString, QString)
{
    const char text[] = "onCrash emitted\n";
    (void)!write(STDOUT_FILENO, text, sizeof text - 1);
}

} // namespace

int main(int argc, char *argv[])
{
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 3;
    const QByteArray mode = argv[1];

    BreakpadHandler *handler = BreakpadHandler::instance();
    handler->setDumpPath(QString::fromLocal8Bit(argv[2]));
    if (handler->dumpPath().isEmpty())
        return 4;
    QObject::connect(handler, &BreakpadHandler::onCrash, handler, &onCrashSeen, Qt::DirectConnection);
    std::printf("dump %s\n", qPrintable(handler->nextDumpFilePath()));

    FaultSignals::FaultInfo fault;
    const bool ran = FaultSignals::runGuarded([] { nullWrite(); }, &fault);
    std::printf("guarded ran=%d signal=%d\n", ran ? 1 : 0, fault.signal);
    std::fflush(stdout);

    if (mode == "segv") {
        nullWrite();
    } else if (mode == "segv-thread") {
        std::thread worker([] { nullWrite(); });
        worker.join();
    } else if (mode == "exception") {
        throw std::runtime_error("boom from test");
    } else if (mode == "in-logger") {
        qInstallMessageHandler(crashingHandler);
        qWarning("crash now");
    } else if (mode == "log-locked") {
        qInstallMessageHandler(lockingHandler);
        g_logMutex.lock();
        nullWrite();
    }
    return 5;
}
