#include "common/EventWait.h"
#include "lifetest/LEDLifeTestForm.h"
#include "lifetest/LifeTestRun.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/lifetest/LifeDriverLink.h"
#include "tests/lifetest/LifeTestFakes.h"
#include "tests/sourcemeter/PanelProbe.h"
#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestMain.h"
#include "tests/support/VirtualBench.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>

namespace {

// One value of the simulated instrument's own state ("source1", "level1",
// "on-level1", "limit1").
QString simState(SmuSim &sim, const QString &key)
{
    for (const QString &part : sim.state().split(QLatin1Char(' ')))
        if (part.startsWith(key + QLatin1Char('=')))
            return part.section(QLatin1Char('='), 1);
    return {};
}

} // namespace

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

    // The bench LED at the terminals of the simulated source meter, held at
    // 5 mA: its light stays constant. The emitting area changed mid-run
    // reaches neither the run nor its resume (a doubled area would have
    // halved the luminance and ended the test at "T70" after three
    // samples), while the stop rule changed while paused is the one the
    // resume names; the instrument is told nothing after the start, and its
    // output ends off.
    void runDefinitionFixedOnBench()
    {
        VirtualBench bench;
        QVERIFY2(bench.isValid(), qPrintable(bench.errorString()));
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
        QString error;
        QVERIFY2(sim.connectDriver(driver, &error), qPrintable(error));
        LifeDriverLink link(&driver);
        LifeFakeMainWindow mw;
        QTemporaryDir experiment;
        mw.experimentPath = experiment.path();
        // The frames carry the light the bench LED gives at the current the
        // instrument drives through it, relative to 5 mA fresh.
        const double reference = bench.truthAt(5e-3).radiantFlux;
        mw.signalAt = [&bench, reference](int) {
            return bench.truthAt(bench.snapshot().driveAmps).radiantFlux / reference;
        };
        QStringList logs;   // outlives the page, which logs as it shuts down
        auto page = std::make_unique<LEDLifeTestForm>(&mw, QStringLiteral("VX000001"), QStringLiteral("LED寿命"));
        QObject::connect(&mw, &FakeMainWindow::updateData, page.get(), &LEDLifeTestForm::onUpdateData);
        QObject::connect(page.get(), &LEDLifeTestForm::logMessage, page.get(),
                         [&logs](SpectrumCommon::LOG_LEVEL, const QString &, const QString &text) { logs << text; });
        page->setSourceMeterLink(&link);
        page->setWavelengthList(lifeFrame(1).wavelengths);
        page->findChild<QSpinBox *>(QStringLiteral("spinBoxLifeInterval"))->setValue(300);
        for (auto *r : page->findChildren<QRadioButton *>())
            if (r->text() == QStringLiteral("电流源"))
                r->setChecked(true);
        page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeSourceValue"))->setValue(5);    // mA
        page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeSourceLimit"))->setValue(10);   // V
        auto *start = page->findChild<QToolButton *>(QStringLiteral("toolButtonStartTest"));
        auto *area = page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeArea"));
        auto *target = page->findChild<QComboBox *>(QStringLiteral("comboBoxLifeStopTarget"));
        LifeTestRun *run = page->run();
        auto samples = [run] { return run->monitors().isEmpty() ? 0 : int(run->monitors().first().samples.size()); };

        start->click();
        QVERIFY2(run->isRunning(), qPrintable(logs.join(QLatin1Char('\n'))));
        QVERIFY(!run->runConfig().voltageSource);
        QVERIFY(sim.outputOn());
        QVERIFY2(EventWait::waitUntil([&] { return std::fabs(bench.snapshot().driveAmps - 5e-3) < 1e-6; }, 5000),
                 qPrintable(QString::number(bench.snapshot().driveAmps)));
        const int sentAtStart = int(sim.received().size());
        QVERIFY(EventWait::waitUntil([&] { return samples() >= 2; }, 15000));
        QVERIFY(!area->isEnabled());
        area->setValue(8);
        QVERIFY(EventWait::waitUntil([&] { return samples() >= 4 || !run->isRunning(); }, 15000));
        QVERIFY2(run->isRunning(), qPrintable(logs.join(QLatin1Char('\n'))));
        start->click();   // pause
        QVERIFY(run->isPaused());
        QVERIFY(sim.outputOn());
        QVERIFY(target->isEnabled());
        target->setCurrentIndex(1);
        start->click();   // resume
        QVERIFY(run->isMeasuring());
        QVERIFY2(logs.contains(QStringLiteral("寿命测量继续，沿用本次测量开始时的设置: 电流源 5 mA，限制电压 10 V，"
                                              "发光面积 4 mm²，监测范围 400.00~780.00 nm；判断依据 亮度，目标 T50；"
                                              "间隔 300 ms")),
                 qPrintable(logs.join(QLatin1Char('\n'))));
        QVERIFY(EventWait::waitUntil([&] { return samples() >= 7 || !run->isRunning(); }, 15000));
        QVERIFY2(run->isRunning(), qPrintable(logs.join(QLatin1Char('\n'))));
        const LifeMonitor &m = run->monitors().first();
        for (const LifeSample &s : m.samples) {
            QVERIFY(std::fabs(s.luminance / m.firstLuminance - 1) < 1e-3);
            QVERIFY(std::fabs(s.current - 5e-3) < 1e-6);
        }
        page->findChild<QToolButton *>(QStringLiteral("toolButtonStopTest"))->click();
        QVERIFY(!run->isRunning());
        // Between the start and the stop's output-off no source setting
        // went to the instrument.
        for (const QString &line : sim.receivedSince(sentAtStart)) {
            if (line.startsWith(QLatin1String(":OUTP"), Qt::CaseInsensitive))
                break;
            QVERIFY2(!line.startsWith(QLatin1String(":SOUR"), Qt::CaseInsensitive), qPrintable(line));
        }
        QVERIFY(EventWait::waitUntil([&] { return bench.snapshot().driveAmps == 0; }, 5000));
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("FileNameDialog"))
                w->close();
        page.reset();
        QVERIFY(sim.endsWithOutputOff());
    }

    // The life test started right after a source-mode switch, through the
    // source-meter panel connected to the simulated 2450 (an LED stand-in
    // of 1 kOhm): the mode, level and limit the instrument gets and drives
    // are those the page shows, each mode its own, never the other
    // quantity's number (before: 2.8 V went out as 2.8 mA with a 100 mA
    // limit as 20 V, and 5 mA as 5 V with a 10 mA limit); the output ends
    // off.
    void startAfterSourceModeSwitchSendsWhatIsShown_data()
    {
        QTest::addColumn<bool>("toCurrent");
        QTest::newRow("voltage to current") << true;
        QTest::newRow("current to voltage") << false;
    }
    void startAfterSourceModeSwitchSendsWhatIsShown()
    {
        QFETCH(bool, toCurrent);
        clearConfigFolder();   // the page's and the panel's settings files
        SmuSim sim(QStringLiteral("2450"), {}, {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        ScriptedModal modal;
        SourceMeterForm panel;
        SourceMeterFormProbe probe(panel);
        probe.model()->setCurrentText(QStringLiteral("Keithley2450"));
        probe.setEndpoint(sim.endpoint());
        QSignalSpy connected(&panel, &SourceMeterForm::connectionFinished);
        probe.connectNow();
        QVERIFY(connected.wait(20000));
        QVERIFY2(connected.first().at(0).toBool(), qPrintable(connected.first().at(1).toString()));

        LifeFakeMainWindow mw;
        mw.panel = &panel;
        QTemporaryDir experiment;
        mw.experimentPath = experiment.path();
        QStringList logs;
        auto page = std::make_unique<LEDLifeTestForm>(&mw, QStringLiteral("VX000001"), QStringLiteral("LED寿命"));
        QObject::connect(&mw, &FakeMainWindow::updateData, page.get(), &LEDLifeTestForm::onUpdateData);
        QObject::connect(page.get(), &LEDLifeTestForm::logMessage, page.get(),
                         [&logs](SpectrumCommon::LOG_LEVEL, const QString &, const QString &text) { logs << text; });
        page->setWavelengthList(lifeFrame(1).wavelengths);
        page->findChild<QSpinBox *>(QStringLiteral("spinBoxLifeInterval"))->setValue(300);
        auto *value = page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeSourceValue"));
        auto *limit = page->findChild<QDoubleSpinBox *>(QStringLiteral("doubleSpinBoxLifeSourceLimit"));
        auto click = [&page](const QString &text) {
            for (auto *r : page->findChildren<QRadioButton *>())
                if (r->text() == text)
                    r->click();
        };
        // The mode switched to last is typed first, then the other one.
        auto type = [value, limit](bool voltage) {
            value->setValue(voltage ? 2.8 : 5);     // V or mA
            limit->setValue(voltage ? 100 : 10);    // mA or V
        };
        const QString endMode = toCurrent ? QStringLiteral("电流源") : QStringLiteral("电压源");
        click(endMode);
        type(!toCurrent);
        click(toCurrent ? QStringLiteral("电压源") : QStringLiteral("电流源"));
        type(toCurrent);
        click(endMode);
        const double level = toCurrent ? 0.005 : 2.8;   // A or V
        const double limitBase = toCurrent ? 10.0 : 0.1;   // V or A

        const int mark = int(sim.received().size());
        page->findChild<QToolButton *>(QStringLiteral("toolButtonStartTest"))->click();
        LifeTestRun *run = page->run();
        QVERIFY2(run->isRunning(), qPrintable(logs.join(QLatin1Char('\n'))));
        QVERIFY(sim.outputOn());
        const QStringList sent = sim.receivedSince(mark);
        const QString function = toCurrent ? QStringLiteral("CURR") : QStringLiteral("VOLT");
        QCOMPARE(sent.filter(QRegularExpression(QStringLiteral("^:SOUR:(VOLT|CURR) "))),
                 QStringList {QStringLiteral(":SOUR:%1 %2").arg(function, QString::number(level, 'g', 12))});
        QCOMPARE(sent.filter(QRegularExpression(QStringLiteral("^:SOUR:(VOLT:ILIM|CURR:VLIM) "))),
                 QStringList {QStringLiteral(":SOUR:%1 %2")
                                  .arg(toCurrent ? QStringLiteral("CURR:VLIM") : QStringLiteral("VOLT:ILIM"),
                                       QString::number(limitBase, 'g', 12))});
        QCOMPARE(simState(sim, QStringLiteral("source1")), toCurrent ? QStringLiteral("I") : QStringLiteral("V"));
        QCOMPARE(simState(sim, QStringLiteral("on-level1")).toDouble(), level);
        QCOMPARE(simState(sim, QStringLiteral("limit1")).toDouble(), limitBase);
        // ... and what the page shows.
        QCOMPARE(value->value(), toCurrent ? level * 1000 : level);
        QCOMPARE(limit->value(), toCurrent ? limitBase : limitBase * 1000);
        // The device sees that level: 5 mA through 1 kOhm, or 2.8 V across it.
        QVERIFY(EventWait::waitUntil(
            [run] { return !run->monitors().isEmpty() && !run->monitors().first().samples.isEmpty(); }, 15000));
        const LifeSample first = run->monitors().first().samples.first();
        if (toCurrent)
            QVERIFY2(std::fabs(first.current - 0.005) < 1e-6, qPrintable(QString::number(first.current)));
        else
            QVERIFY2(std::fabs(first.voltage - 2.8) < 1e-6, qPrintable(QString::number(first.voltage)));

        page->findChild<QToolButton *>(QStringLiteral("toolButtonStopTest"))->click();
        QVERIFY(!run->isRunning());
        QVERIFY2(logs.contains(QStringLiteral("源表输出已关闭并确认")), qPrintable(logs.join(QLatin1Char('\n'))));
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("FileNameDialog"))
                w->close();
        page.reset();
        probe.disconnectNow();
        QCOMPARE(modal.count(), 0);
        QVERIFY(sim.endsWithOutputOff());
    }

    // An EQE run holds the simulated source meter with its output on: the
    // stop of the idle life test sends it nothing and the output stays on.
    // Once the meter is free, the idle stop switches it off and confirms.
    void idleStopLeavesAHeldSourceMeterOn()
    {
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
        QString error;
        QVERIFY2(sim.connectDriver(driver, &error), qPrintable(error));
        QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("EQE")));
        QVERIFY2(driver.setSourceFunction(0, &error) && driver.setCompliance(0, 0.01, &error)
                     && driver.setSourceLevel(0, 1.0, &error) && driver.setOutputEnabled(true, &error),
                 qPrintable(error));
        QVERIFY(sim.outputOn());
        LifeDriverLink link(&driver);
        LifeFakeMainWindow mw;
        LifeTestRun run(&mw, &link, QStringLiteral("VX000001"));
        QStringList logs;
        QObject::connect(&run, &LifeTestRun::logMessage, &run, [&logs](int, const QString &text) { logs << text; });
        const int before = int(sim.received().size());
        run.stop(QString(), false);
        QVERIFY2(logs.contains(QStringLiteral("源表正被 EQE 使用，寿命测量未运行，不关闭其输出")),
                 qPrintable(logs.join(QLatin1Char('\n'))));
        QVERIFY(sim.outputOn());
        QVERIFY2(sim.receivedSince(before).isEmpty(), qPrintable(sim.receivedSince(before).join(QLatin1Char('|'))));
        QCOMPARE(sourceMeterRunOwner(), QStringLiteral("EQE"));

        releaseSourceMeterRun(QStringLiteral("EQE"));
        run.stop(QString(), false);
        QVERIFY2(logs.contains(QStringLiteral("源表输出已关闭并确认")), qPrintable(logs.join(QLatin1Char('\n'))));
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
