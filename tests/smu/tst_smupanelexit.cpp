// "orvanta --smu-panel" as a process (app/main.cpp built into a child that
// connects the panel to a simulated 2400 and switches its output on) ended
// by SIGTERM, SIGINT or SIGHUP: it leaves like a closed window, with the
// output off and read back, the close banner in its log and the settings
// file written, and ends with 0; with 3 when the instrument no longer
// answers and the output cannot be confirmed off. In the same program a
// wheel turned over the panel's unfocused model box scrolls the panel and
// leaves the model.

#include "tests/sourcemeter/SmuSimFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestSandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <signal.h>

namespace {

// Upper bound, in milliseconds, on each wait for the child: the stderr poll for the OUTPUT line,
// the end after the signal, and the whole wheel run.
constexpr int kChildTimeoutMs = 60000;

// The child binary is looked up in the same folder as the running test binary, so both must be
// built into one output directory.
QString childPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("smupanel_child"));
}

} // namespace

// Each test starts the child with HOME, the XDG folders and TMPDIR inside a fresh sandbox and the
// offscreen platform, then judges it only by its exit code, its stderr lines and the files it
// leaves behind.
class TestSmuPanelExit : public QObject
{
    Q_OBJECT

private slots:
    // Three rows send a different signal to a panel whose instrument keeps answering and expect
    // exit 0; the last row silences the instrument first and expects exit 3.
    void terminationSwitchesTheOutputOff_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("silent");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM, instrument silent") << int(SIGTERM) << true;
    }
    void terminationSwitchesTheOutputOff()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, silent);
        SmuSim sim(QStringLiteral("2400"));
        // The simulator has to run before the settings are seeded, because its port name goes into
        // them.
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));

        // The child's own folders; its settings name the simulated 2400.
        TestSandbox box;
        const QString dataHome = box.path(QStringLiteral("data"), true);
        const QString tmp = box.path(QStringLiteral("tmp"), true);
        const QString runtime = box.path(QStringLiteral("runtime"), true);
        // Owner-only access (0700) on the runtime folder, which Qt expects of XDG_RUNTIME_DIR.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The child's config and log files are expected under this folder of the data home; the
        // log is read from root/logs and the settings from root/config.
        const QString root = dataHome + QStringLiteral("/Veltrix/Orvanta");
        const QString settingsFile = root + QStringLiteral("/config/setting_smu.ini");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/config")));
        {
            // The inner scope destroys this QSettings, which writes the file, before the child
            // starts and reads it; only Model and SerialPort are seeded here.
            QSettings s(settingsFile, QSettings::IniFormat);
            s.beginGroup(QStringLiteral("SMU"));
            s.setValue(QStringLiteral("Model"), QStringLiteral("2400"));
            s.setValue(QStringLiteral("SerialPort"), sim.comName());
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), box.path(QStringLiteral("home"), true));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), box.path(QStringLiteral("config"), true));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        // The level the child is told to show; it is checked again at the end as OutputVoltage in
        // the written settings.
        env.insert(QStringLiteral("SMU_CHILD_VOLTAGE"), QStringLiteral("1.5"));

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(childPath(), {QStringLiteral("--smu-panel")});
        QVERIFY(child.waitForStarted());
        QByteArray errors;
        QElapsedTimer clock;
        clock.start();
        while (!errors.contains("OUTPUT ") && clock.elapsed() < kChildTimeoutMs
               && child.state() == QProcess::Running) {
            child.waitForReadyRead(200);
            errors += child.readAllStandardError();
        }
        QVERIFY2(errors.contains("OUTPUT ON"), errors.constData());
        QVERIFY(sim.outputOn());
        // The fault is added only after the output is on, so connecting and switching on still
        // succeed and only the shutdown goes unanswered.
        if (silent)
            QVERIFY(sim.process->addFault(QStringLiteral("silence *")));

        ::kill(pid_t(child.processId()), signalNumber);
        // On timeout the child is killed and reaped before failing, so no panel is left running
        // after the test.
        if (!child.waitForFinished(kChildTimeoutMs)) {
            child.kill();
            child.waitForFinished();
            QFAIL("the panel did not end");
        }
        // Picks up what the child wrote to stderr while shutting down.
        errors += child.readAllStandardError();
        // NormalExit means the child returned an exit code instead of being ended by the signal
        // itself.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), silent ? 3 : 0);
        QVERIFY2(!errors.contains("MODAL"), errors.constData());

        QFile log(root + QStringLiteral("/logs/Orvanta.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // The request line marks where the shutdown starts; each later check searches from this
        // index and requires a match after it, so it also tests the order of the lines.
        const qsizetype asked = text.indexOf(QStringLiteral("[SHUTDOWN] termination requested (signal %1)").arg(signalNumber));
        QVERIFY2(asked >= 0, qPrintable(text));
        if (silent) {
            QVERIFY2(text.indexOf(QStringLiteral("[SHUTDOWN] exit code 3: the source meter output could not be "
                                                 "confirmed off"),
                                  asked) > asked,
                     qPrintable(text));
            // The test's own clean-up, the instrument answering again.
            QVERIFY(sim.process->clearFaults());
            // Switches the simulated output off with a driver of the test's own, so the simulator
            // still ends with its output off after the child could not do it.
            SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
            QString error;
            QVERIFY2(sim.connectDriver(driver, &error), qPrintable(error));
            QVERIFY2(driver.setOutputEnabled(false, &error), qPrintable(error));
            driver.disconnectDevice();
            QVERIFY(sim.endsWithOutputOff());
        } else {
            // The last the instrument heard: the output off and its read-back.
            QVERIFY(sim.endsWithOutputOff());
            const QStringList heard = sim.received();
            // The last two commands the simulator received must be the switch-off followed by its
            // query, in that order.
            QCOMPARE(heard.mid(heard.size() - 2), (QStringList{":OUTP OFF", ":OUTP?"}));
            QVERIFY2(text.indexOf(QStringLiteral("SMU connection closed, output off (read back)"), asked) > asked,
                     qPrintable(text));
        }
        // The close banner must appear after the termination line, as it does when a window is
        // closed.
        QVERIFY2(text.indexOf(QStringLiteral("************************系统关闭************************"), asked) > asked,
                 qPrintable(text));

        // Written as the panel went: every key, the shown level among them.
        QSettings s(settingsFile, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("SMU"));
        // The group was seeded with 2 keys and must now hold all 29, showing the child wrote its
        // full settings on the way out.
        QCOMPARE(s.childKeys().size(), 29);
        QCOMPARE(s.value(QStringLiteral("OutputVoltage")).toString(), QStringLiteral("1.5"));
    }
    // No simulator is needed here: SMU_CHILD_WHEEL makes the child turn the wheel itself, print a
    // single WHEEL line and exit.
    void wheelOverAnUnfocusedBoxScrollsThePanel()
    {
        TestSandbox box;
        const QString runtime = box.path(QStringLiteral("runtime"), true);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), box.path(QStringLiteral("home"), true));
        env.insert(QStringLiteral("XDG_DATA_HOME"), box.path(QStringLiteral("data"), true));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), box.path(QStringLiteral("config"), true));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TMPDIR"), box.path(QStringLiteral("tmp"), true));
        env.insert(QStringLiteral("SMU_CHILD_WHEEL"), QStringLiteral("1"));

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(childPath(), {QStringLiteral("--smu-panel")});
        QVERIFY(child.waitForStarted());
        if (!child.waitForFinished(kChildTimeoutMs)) {
            child.kill();
            child.waitForFinished();
            QFAIL("the panel did not end");
        }
        const QByteArray errors = child.readAllStandardError();
        QCOMPARE(child.exitCode(), 0);
        const qsizetype at = errors.indexOf("WHEEL ");
        QVERIFY2(at >= 0, errors.constData());
        // Takes the text after "WHEEL " (6 characters) up to the line end and splits it at '|'.
        // For example, "WHEEL 2400|2400|0|40|0" gives five fields: the model before and after, the
        // scroll position before and after, and a focus flag.
        const QList<QByteArray> fields = errors.mid(at + 6, errors.indexOf('\n', at) - at - 6).split('|');
        QVERIFY2(fields.size() == 5, errors.constData());
        QCOMPARE(fields.at(1), fields.at(0));   // the model stays
        QVERIFY2(fields.at(3).toInt() > fields.at(2).toInt(), errors.constData());   // the panel scrolled
        QCOMPARE(fields.at(4), QByteArray("0"));   // and the box got no focus
    }
};

ORV_TEST_MAIN(TestSmuPanelExit)
#include "tst_smupanelexit.moc"
