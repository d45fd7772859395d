#include "common/EventWait.h"
#include "lifetest/LifeTestRun.h"
#include "tests/lifetest/LifeDriverLink.h"
#include "tests/lifetest/LifeTestFakes.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

class TestLifeTestSim : public QObject
{
    Q_OBJECT

private slots:
    // A run driving the simulated source meter through our ports: the
    // device is held at 3 V, read every cycle, and the run ends by the
    // ageing criterion, by the operator, or by the program's shutdown;
    // the instrument's own log ends with its output switched off.
    void runOnSimulatedSourceMeter_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("light fell to T70") << "criterion";
        QTest::newRow("operator stop") << "stop";
        QTest::newRow("shutdown mid-run") << "shutdown";
    }
    void runOnSimulatedSourceMeter()
    {
        QFETCH(QString, ending);
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
        QString error;
        QVERIFY2(sim.connectDriver(driver, &error), qPrintable(error));
        LifeDriverLink link(&driver);
        LifeFakeMainWindow mw;
        QTemporaryDir experiment;
        mw.experimentPath = experiment.path();
        // An LED whose light falls by 10 % per cycle.
        mw.signalAt = [](int frame) { return std::pow(0.9, frame); };
        auto run = std::make_unique<LifeTestRun>(&mw, &link, QStringLiteral("VX000001"));
        QObject::connect(&mw, &FakeMainWindow::updateData, run.get(),
                         [&run](const SpectrumCommon::device_info &info) { run->onFrame(info); });
        run->setWavelengths(lifeFrame(1).wavelengths);
        LifeRunConfig config;
        config.sourceValue = 3.0;
        config.sourceLimit = 100;   // mA
        config.intervalMs = 300;
        QVERIFY(run->start(config));
        QVERIFY(sim.outputOn());
        auto samples = [&run] { return run->monitors().isEmpty() ? 0 : int(run->monitors().first().samples.size()); };
        if (ending == QLatin1String("criterion")) {
            QVERIFY(EventWait::waitUntil([&] { return !run->isRunning(); }, 15000));
            QCOMPARE(samples(), 5);
        } else {
            QVERIFY(EventWait::waitUntil([&] { return samples() >= 2; }, 15000));
            if (ending == QLatin1String("stop"))
                run->stop(QString(), false);
            else
                run->shutdown();
        }
        QVERIFY(!run->isRunning());
        const LifeSample first = run->monitors().first().samples.first();
        QVERIFY2(std::fabs(first.voltage - 3.0) < 1e-6, qPrintable(QString::number(first.voltage)));
        QVERIFY(first.current > 0);
        QFile report(run->reportPath());
        QVERIFY(report.open(QIODevice::ReadOnly));
        QVERIFY(report.readAll().contains("Measure count:," + QByteArray::number(samples())));
        run.reset();
        QVERIFY(sim.endsWithOutputOff());
    }

    // The journal holds every sample up to a SIGKILL of the process.
    void journalSurvivesKill()
    {
        QTemporaryDir experiment;
        QProcess child;
        child.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/lifetest_journal_child"));
        child.setArguments({experiment.path()});
        child.start();
        QVERIFY(child.waitForStarted());
        int reported = -1;
        QString journal;
        QByteArray pending;
        QVERIFY(EventWait::waitUntil(
            [&] {
                pending += child.readAllStandardOutput();
                while (pending.contains('\n')) {
                    const int nl = int(pending.indexOf('\n'));
                    const QList<QByteArray> parts = pending.left(nl).split(' ');
                    pending.remove(0, nl + 1);
                    if (parts.size() == 3 && parts[0] == "sample") {
                        reported = parts[1].toInt();
                        journal = QString::fromLocal8Bit(parts[2]);
                    }
                }
                return reported >= 5;
            },
            20000));
        child.kill();   // SIGKILL: nothing of the program runs after it
        QVERIFY(child.waitForFinished());
        QFile f(journal);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = f.readAll().mid(3).split('\n');
        QVERIFY(lines.first().startsWith("Index,Time(s),Voltage(V),Current(mA)"));
        lines.removeFirst();
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        QVERIFY2(lines.size() >= reported + 1, qPrintable(QString::number(lines.size())));
        for (int i = 0; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].split(',');
            QCOMPARE(fields.size(), 9);
            QCOMPARE(fields[0].toInt(), i);
            QVERIFY(fields[4].toDouble() > 0);   // the luminance
        }
    }
};

ORV_TEST_MAIN(TestLifeTestSim)
#include "tst_lifetestsim.moc"
