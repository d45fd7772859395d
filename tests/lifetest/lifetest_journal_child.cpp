// A life-test run in a process of its own, for the test that kills it: it
// runs on stand-ins at the shortest interval and prints "sample <index>"
// once each sample is in the journal.
#include "lifetest/LifeTestRun.h"
#include "tests/lifetest/LifeTestFakes.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    LifeFakeMainWindow mw;
    mw.experimentPath = QString::fromLocal8Bit(argv[1]);
    FakeLifeLink link;
    LifeTestRun run(&mw, &link, QStringLiteral("VX000001"));
    QObject::connect(&mw, &FakeMainWindow::updateData, &run,
                     [&run](const SpectrumCommon::device_info &info) { run.onFrame(info); });
    QObject::connect(&run, &LifeTestRun::sampleRecorded, &run, [&run](int key) {
        std::printf("sample %d %s\n", key, qPrintable(run.journalPath()));
        std::fflush(stdout);
    });
    run.setWavelengths(lifeFrame(1).wavelengths);
    LifeRunConfig config;
    config.intervalMs = 300;
    if (!run.start(config))
        return 3;
    return app.exec();
}
