// The source-meter panel against the simulated instruments, each a process
// of its own reached through our ports: connect per model, a wrong model and
// a busy registry, the settings pushes and their fingerprints, the output
// button both ways with its confirmation, the service codes with their
// signals, a link lost in the middle of an exchange and the reconnect, the
// channel of a two-channel unit, the shutdown, a sweep from the panel with
// its export, a sweep after a source-mode change (each mode its own
// numbers), and the fixed source range of a whole run. Every case that
// switched an output on ends with the simulator's log showing it off.

#include "tests/sourcemeter/PanelProbe.h"
#include "tests/sourcemeter/SmuSimFixture.h"

#include "app/AppPaths.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "sourcemeter/SourceMeterSweepRunner.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The commands a voltage sweep itself sends once it runs: its levels, the
// error-queue checks after them and its readings.
bool isSweepOwnLine(const QString &line, const QList<double> &levels)
{
    static const QRegularExpression level(QStringLiteral("^:SOUR1?:VOLT ([-+0-9.eE]+)$"));
    const QRegularExpressionMatch m = level.match(line);
    if (m.hasMatch()) {
        const double v = m.captured(1).toDouble();
        for (double l : levels) {
            if (std::abs(v - l) <= 1e-9)
                return true;
        }
        return false;
    }
    static const QStringList own = {QStringLiteral("SYST:ERR?"), QStringLiteral(":READ? \"defbuffer1\", SOUR, READ"),
                                    QStringLiteral(":OUTP1:ON:AUTO OFF"), QStringLiteral(":OUTP1:OFF:AUTO OFF"),
                                    QStringLiteral(":MEAS:VOLT? (@1)"), QStringLiteral(":MEAS:CURR? (@1)")};
    return own.contains(line);
}

QString stateValue(SmuSim &sim, const QString &key)
{
    for (const QString &part : sim.state().split(QLatin1Char(' '))) {
        if (part.startsWith(key + QLatin1Char('=')))
            return part.section(QLatin1Char('='), 1);
    }
    return {};
}

// Connects the panel with `modelText` selected to the simulator; the
// arguments of connectionFinished.
QList<QVariant> connectPanel(SourceMeterForm &form, SmuSim &sim, const QString &modelText)
{
    SourceMeterFormProbe p(form);
    p.model()->setCurrentText(modelText);
    p.setEndpoint(sim.endpoint());
    QSignalSpy done(&form, &SourceMeterForm::connectionFinished);
    p.connectNow();
    if (!done.wait(20000))
        return {};
    return done.first();
}

// A simulated instrument and a panel connected to it (destroyed in the
// reverse order, so the panel lets go of the instrument first).
struct ConnectedPanel {
    explicit ConnectedPanel(const QString &simModel, const QStringList &settings = {})
        : sim(simModel, {}, settings)
    {
    }
    bool connect(const QString &panelModel)
    {
        return sim.start() && connectPanel(form, sim, panelModel).value(0).toBool();
    }
    SmuSim sim;
    ScriptedModal modal;
    SourceMeterForm form;
    SourceMeterFormProbe p{form};
    PanelLog log{&form};
};

} // namespace

class TestSourceMeterPanelSim : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        clearConfigFolder();
        QVERIFY(sourceMeterOwner().isEmpty());
    }
    void cleanup() { QVERIFY2(sourceMeterOwner().isEmpty(), qPrintable(sourceMeterOwner())); }

    void connectsEachModel_data()
    {
        QTest::addColumn<QString>("simModel");
        QTest::addColumn<QString>("panelModel");
        QTest::addColumn<bool>("pushesAtConnect");
        QTest::newRow("2450") << "2450" << "Keithley2450" << true;
        QTest::newRow("2400") << "2400" << "Keithley2400" << true;
        QTest::newRow("2611") << "2611B" << "Keithley2611" << false;
        QTest::newRow("2636") << "2636B" << "Keithley2636" << false;
        QTest::newRow("B2901") << "B2901A" << "Keysight2901" << false;
        QTest::newRow("B2912") << "B2912A" << "Keysight2912" << false;
    }

    void connectsEachModel()
    {
        QFETCH(QString, simModel);
        QFETCH(QString, panelModel);
        QFETCH(bool, pushesAtConnect);
        SmuSim sim(simModel, {}, {}, QStringLiteral("SN-77"));
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        PanelLog log(&form);
        QSignalSpy identity(&form, &SourceMeterForm::sourceMeterIdentityChanged);
        const QList<QVariant> result = connectPanel(form, sim, panelModel);
        QVERIFY(!result.isEmpty());
        QVERIFY2(result.at(0).toBool(), qPrintable(result.at(1).toString()));
        QCOMPARE(result.at(1).toString(), QString());
        QVERIFY(form.isSourceMeterConnected());
        QCOMPARE(sourceMeterOwner(), QStringLiteral("SourceMeterForm"));
        QVERIFY(p.label("labelSourceMeterIdentity")->text().contains(QStringLiteral("SN-77")));
        QCOMPARE(p.label("labelSourceMeterExclusive")->text(), QStringLiteral("是"));
        QVERIFY(!identity.isEmpty());
        QCOMPARE(identity.last().at(0).toBool(), true);
        QCOMPARE(identity.last().at(2).toString(), QStringLiteral("SN-77"));
        for (const char *name : {"buttonSourceMeterDisconnect", "SourceMeterApplySourceButton",
                                 "SourceMeterReadNowButton", "buttonSourceMeterOutput", "buttonStartSweep"})
            QVERIFY2(p.button(name)->isEnabled(), name);
        QVERIFY(!p.button("buttonSourceMeterConnect")->isEnabled());
        QVERIFY(!p.model()->isEnabled());
        QVERIFY(!p.button("buttonExportSweep")->isEnabled());   // nothing to export yet
        QCOMPARE(log.contains(0, QStringLiteral("已将加载的默认配置下发至源表")), pushesAtConnect);
        QCOMPARE(log.containsPart(QStringLiteral("已跳过连接瞬间的默认配置自动下发")), !pushesAtConnect);
        // The instrument's own settings file was created.
        QVERIFY(QFile::exists(form.deviceConfigPath(QStringLiteral("SN-77"), QString())));

        p.disconnectNow();
        QVERIFY(!form.isSourceMeterConnected());
        QVERIFY(log.contains(0, QStringLiteral("源表输出已关闭并完成回读确认")));
        QCOMPARE(p.label("labelSourceMeterIdentity")->text(), QStringLiteral("未连接"));
        QVERIFY(p.button("buttonSourceMeterConnect")->isEnabled());
        QCOMPARE(modal.count(), 0);
        QVERIFY(sim.endsWithOutputOff());
    }

    void refusesAWrongModelAndABusyRegistry()
    {
        SmuSim sim(QStringLiteral("2636B"));
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        ScriptedModal modal;
        SourceMeterForm form;
        QList<QVariant> result = connectPanel(form, sim, QStringLiteral("Keithley2614"));
        QVERIFY(!result.isEmpty());
        QCOMPARE(result.at(0).toBool(), false);
        QVERIFY2(result.at(1).toString().startsWith(QStringLiteral("当前选择的是 Keithley2614，但实际连接设备返回型号为")),
                 qPrintable(result.at(1).toString()));
        QVERIFY(!form.isSourceMeterConnected());
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 1);

        // Another module holds the source meter: the connect fails, quietly
        // when asked to.
        QVERIFY(tryAcquireSourceMeter(QStringLiteral("SMUDeviceForm")));
        SourceMeterFormProbe(form).model()->setCurrentText(QStringLiteral("Keithley2636"));
        SourceMeterFormProbe(form).setEndpoint(sim.endpoint());
        QSignalSpy done(&form, &SourceMeterForm::connectionFinished);
        QVERIFY(form.ensureConnected(true));
        QVERIFY(done.wait(20000));
        QCOMPARE(done.first().at(0).toBool(), false);
        QVERIFY(!done.first().at(1).toString().isEmpty());
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 1);   // quiet: no new box
        QCOMPARE(sourceMeterOwner(), QStringLiteral("SMUDeviceForm"));
        releaseSourceMeter(QStringLiteral("SMUDeviceForm"));
    }

    // The output comes on at the level the panel shows, also when only the
    // level changed since the last push; unchanged settings are not sent
    // again; an output that will not go off stays shown as on.
    void outputButtonBothWays()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;

        p.value()->setValue(2.0);
        p.toggleOutput();
        QCOMPARE(p.outputState()->text(), QStringLiteral("ON"));
        QCOMPARE(p.outputButton()->text(), QStringLiteral("关闭输出"));
        QVERIFY(sim.outputOn());
        QCOMPARE(stateValue(sim, QStringLiteral("on-level1")).toDouble(), 2.0);
        p.toggleOutput();
        QCOMPARE(p.outputState()->text(), QStringLiteral("OFF"));
        QVERIFY(!sim.outputOn());

        // Only the level changed: the next switch-on must use it.
        p.value()->setValue(3.0);
        p.toggleOutput();
        QCOMPARE(stateValue(sim, QStringLiteral("on-level1")).toDouble(), 3.0);
        p.toggleOutput();
        // Nothing changed: no second push, the same level again.
        const int before = sim.received().size();
        log.lines.clear();
        p.toggleOutput();
        QVERIFY(log.contains(0, QStringLiteral("源表设置未变化，打开输出时跳过重复下发")));
        QCOMPARE(stateValue(sim, QStringLiteral("on-level1")).toDouble(), 3.0);
        QVERIFY(!sim.receivedSince(before).join(QLatin1Char('\n')).contains(QStringLiteral("NPLC")));
        QTest::qWait(50);   // the queued read after switch-on
        QVERIFY(p.label("labelQuickReadVoltage")->text().startsWith(QStringLiteral("3.0")));

        // A welded output: the switch-off is not confirmed, ON stays.
        QVERIFY(sim.process->control(QStringLiteral("set stuck-output=1")).startsWith(QLatin1String("OK")));
        p.toggleOutput();
        QCOMPARE(p.outputState()->text(), QStringLiteral("ON"));
        QVERIFY(modal.last().text.startsWith(QStringLiteral("无法确认源表输出已关闭，请检查设备后重试。\n\n")));
        // Disconnecting is refused too: the link is kept.
        p.disconnectNow();
        QVERIFY(form.isSourceMeterConnected());
        QVERIFY(modal.last().text.startsWith(QStringLiteral("无法确认源表输出已关闭，已保留设备连接。")));
        QVERIFY(sim.process->control(QStringLiteral("set release-output=1")).startsWith(QLatin1String("OK")));
        p.toggleOutput();
        QCOMPARE(p.outputState()->text(), QStringLiteral("OFF"));

        // Locked by another page: the button does nothing.
        form.setOutputLocked(true, QStringLiteral("探针台自检期间禁止更改源表输出"));
        QVERIFY(!p.outputButton()->isEnabled());
        QCOMPARE(p.outputButton()->toolTip(), QStringLiteral("探针台自检期间禁止更改源表输出"));
        p.toggleOutput();
        QVERIFY(!sim.outputOn());
        form.setOutputLocked(false, QString());
        QVERIFY(p.outputButton()->isEnabled());
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    // Pushes reach the instrument and are remembered; a structural change
    // while the output is on is refused, a level change goes live.
    void settingsPushesAndFingerprints()
    {
        ConnectedPanel bench(QStringLiteral("2450"));
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        // The push after connect recorded what it sent.
        QCOMPARE(p.appliedSource(), form.sourceSettingsFingerprint());
        QCOMPARE(p.appliedMeasure(), form.measureSettingsFingerprint());

        p.limitUnit()->setCurrentText(QStringLiteral("mA"));
        p.limit()->setValue(20);
        p.value()->setValue(1.5);
        p.applySource();
        QVERIFY(p.label("ApplySuccessFeedback")->isVisible() || log.contains(0, QStringLiteral("基础输出设置已应用，测量设置已恢复")));
        QCOMPARE(stateValue(sim, QStringLiteral("level1")).toDouble(), 1.5);
        QCOMPARE(stateValue(sim, QStringLiteral("limit1")).toDouble(), 0.02);
        QVERIFY(p.appliedSource().contains(QStringLiteral("complianceBase=0.02")));

        measurement_params on;
        on.type = MF_ENABLE;
        QVERIFY(form.setParams(on));
        QVERIFY(sim.outputOn());
        // Level only: live update while the output stays on.
        p.value()->setValue(1.75);
        const int before = sim.received().size();
        p.applySource();
        QVERIFY(log.containsPart(QStringLiteral("源表输出保持开启，目标电压已实时更新为 1.75")));
        QCOMPARE(stateValue(sim, QStringLiteral("level1")).toDouble(), 1.75);
        QVERIFY(sim.outputOn());
        // Only the level was sent; the limit was not touched (queries aside).
        for (const QString &line : sim.receivedSince(before))
            QVERIFY2(!line.contains(QStringLiteral("ILIM ")), qPrintable(line));
        // The limit changed: refused, nothing sent.
        p.limit()->setValue(30);
        const int refusedAt = sim.received().size();
        p.applySource();
        QVERIFY(modal.last().text.startsWith(QStringLiteral("源表输出保持开启，本次设置未应用。")));
        QCOMPARE(sim.receivedSince(refusedAt).filter(QStringLiteral("ILIM ")).size(), 0);
        QCOMPARE(stateValue(sim, QStringLiteral("limit1")).toDouble(), 0.02);

        // A fixed measure range too small for the limit is refused before
        // anything is sent.
        p.measureRangeMode()->setCurrentText(QStringLiteral("固定量程"));
        p.measureRange()->setCurrentText(QStringLiteral("10 uA"));
        const int checkAt = sim.received().size();
        QString error;
        QVERIFY(!p.push(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(sim.outputOn());   // not even the switch-off guard ran
        QCOMPARE(sim.receivedSince(checkAt), QStringList());
        p.measureRangeMode()->setCurrentText(QStringLiteral("自动量程"));
        // A full push with the output on switches it off and leaves it off.
        QVERIFY2(p.push(&error), qPrintable(error));
        QVERIFY(!sim.outputOn());
        QVERIFY(log.contains(0, QStringLiteral("完整下发测量设置前已安全关闭源表输出；完成后保持关闭")));
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    void serviceCodesAndReadRequests()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;

        // EQE: the level an outside page hands over fits the plan's range.
        QString error;
        QVERIFY2(form.applySettingsBeforeMeasurement(false, 1.0, QString(), &error), qPrintable(error));
        QVERIFY(log.containsPart(QStringLiteral("外部模块测量前源表设置已下发")));
        measurement_params volt;
        volt.type = MF_WR_VOLT;
        volt.value = 1.0;
        QVERIFY(form.setParams(volt));
        measurement_params enable;
        enable.type = MF_ENABLE;
        QVERIFY(form.setParams(enable));
        QCOMPARE(p.outputState()->text(), QStringLiteral("ON"));

        QStringList order;
        connect(&form, &SourceMeterForm::retVoltageAndCurrent, this,
                [&](double v, double i) { order << QStringLiteral("vi %1 %2").arg(v, 0, 'f', 3).arg(i * 1000, 0, 'f', 3); });
        connect(&form, &SourceMeterForm::retSourceMeterReading, this, [&](const SourceMeterReading &) { order << "reading"; });
        QSignalSpy finished(&form, &SourceMeterForm::sourceMeterReadFinished);
        for (quint64 id : {7ULL, 8ULL}) {
            measurement_params read;
            read.type = MF_READ;
            read.value = QVariant::fromValue<qulonglong>(id);
            QVERIFY(form.setParams(read));
        }
        QCOMPARE(finished.count(), 0);   // answered later, not inside the call
        QTRY_COMPARE(finished.count(), 2);
        QTest::qWait(50);
        QCOMPARE(finished.count(), 2);   // exactly one answer per request
        QCOMPARE(finished.at(0).at(0).toULongLong(), 7ULL);
        QCOMPARE(finished.at(1).at(0).toULongLong(), 8ULL);
        QVERIFY(finished.at(0).at(1).toBool());
        QCOMPARE(order, (QStringList{"vi 1.000 1.000", "reading", "vi 1.000 1.000", "reading"}));

        // Refused levels: the mode still switches, the spin box stays.
        const double shown = p.value()->value();
        volt.value = 25.0;
        QVERIFY(!form.setParams(volt));
        QCOMPARE(p.value()->value(), shown);
        measurement_params curr;
        curr.type = MF_WR_CURR;
        curr.value = 0.0005;
        p.sourceMode()->setCurrentText(QStringLiteral("源电压"));
        QSignalSpy mode(&form, &SourceMeterForm::sourceModeChanged);
        // (the output is on: a mode change of a live output is the
        // caller's business; the level is only set)
        QVERIFY(form.setParams(curr));
        QCOMPARE(mode.count(), 1);
        p.valueUnit()->setCurrentText(QStringLiteral("mA"));
        QVERIFY(form.setParams(curr));
        QCOMPARE(p.value()->value(), 0.5);

        measurement_params disable;
        disable.type = MF_DISENABLE;
        QVERIFY(form.setParams(disable));
        QVERIFY(!sim.outputOn());

        // Locked for a probe self-test: MF_ENABLE is refused with the reason.
        form.setOutputLocked(true, QStringLiteral("探针台自检期间禁止更改源表输出"));
        QVERIFY(!form.setParams(enable));
        QVERIFY(!sim.outputOn());
        QVERIFY(log.containsPart(QStringLiteral("setParams MF_ENABLE 失败: 源表输出已锁定: 探针台自检期间禁止更改源表输出")));
        form.setOutputLocked(false, QString());

        // A request queued before the link went away is answered "not connected".
        measurement_params read;
        read.type = MF_READ;
        read.value = QString();
        QVERIFY(form.setParams(read));
        p.disconnectNow();
        QTRY_COMPARE(finished.count(), 3);
        QCOMPARE(finished.last().at(0).toULongLong(), 0ULL);
        QCOMPARE(finished.last().at(1).toBool(), false);
        QCOMPARE(finished.last().at(3).toString(), QStringLiteral("源表未连接"));
        QVERIFY(sim.endsWithOutputOff());
    }

    // A source-mode change, a termination right after it and a restart:
    // the automatic connect sends the level and limit the panel showed,
    // each mode its own, never the other quantity's number (before: 2.8 V
    // became ":SOUR:CURR 1" with a 100 mA limit as ":SOUR:CURR:VLIM 0.1"),
    // and the output comes on at the level shown.
    void modeChangeThenRestartSendsWhatWasShown_data()
    {
        QTest::addColumn<bool>("toCurrent");
        QTest::newRow("voltage to current") << true;
        QTest::newRow("current to voltage") << false;
    }

    void modeChangeThenRestartSendsWhatWasShown()
    {
        QFETCH(bool, toCurrent);
        SmuSim sim(QStringLiteral("2450"), {}, {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        ScriptedModal modal;
        const QString mode = toCurrent ? QStringLiteral("源电流") : QStringLiteral("源电压");
        const double level = toCurrent ? 0.01 : 2.8;
        const double limit = toCurrent ? 3.0 : 0.1;
        QTemporaryDir terminated;
        const QDir config(appPaths().configDir());
        {
            SourceMeterForm form;
            SourceMeterFormProbe p(form);
            QVERIFY(connectPanel(form, sim, QStringLiteral("Keithley2450")).value(0).toBool());
            p.value()->setValue(2.8);
            p.limit()->setValue(100);   // mA
            p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
            QCOMPARE(form.sourceValueInBaseUnits(), 0.0);   // not used before
            QCOMPARE(form.limitInBaseUnits(), 20.0);
            p.value()->setValue(10);   // mA
            p.limit()->setValue(3);    // V
            p.sourceMode()->setCurrentText(QStringLiteral("源电压"));
            if (toCurrent)
                p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
            QCOMPARE(p.sourceMode()->currentText(), mode);
            QCOMPARE(form.sourceValueInBaseUnits(), level);
            QCOMPARE(form.limitInBaseUnits(), limit);
            // Terminated now: the files as they stand are what a restart finds.
            for (const QString &name : config.entryList({QStringLiteral("*.ini")}, QDir::Files))
                QVERIFY(QFile::copy(config.filePath(name), QDir(terminated.path()).filePath(name)));
            p.disconnectNow();
            QVERIFY(sim.endsWithOutputOff());
        }
        clearConfigFolder();
        for (const QString &name : QDir(terminated.path()).entryList(QDir::Files))
            QVERIFY(QFile::copy(QDir(terminated.path()).filePath(name), config.filePath(name)));

        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        auto showsWhatItShowed = [&] {
            QCOMPARE(p.sourceMode()->currentText(), mode);
            QCOMPARE(form.sourceValueInBaseUnits(), level);
            QCOMPARE(form.limitInBaseUnits(), limit);
        };
        showsWhatItShowed();
        const int mark = sim.received().size();
        QSignalSpy done(&form, &SourceMeterForm::connectionFinished);
        QVERIFY(form.autoConnect2450());
        QVERIFY(done.wait(20000));
        QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
        showsWhatItShowed();
        const QStringList sent = sim.receivedSince(mark);
        const QString function = toCurrent ? QStringLiteral("CURR") : QStringLiteral("VOLT");
        QCOMPARE(sent.filter(QRegularExpression(QStringLiteral("^:SOUR:(VOLT|CURR) "))),
                 QStringList{QStringLiteral(":SOUR:%1 %2").arg(function, QString::number(level, 'g', 12))});
        QCOMPARE(sent.filter(QRegularExpression(QStringLiteral("^:SOUR:(VOLT:ILIM|CURR:VLIM) "))),
                 QStringList{QStringLiteral(":SOUR:%1 %2")
                                 .arg(toCurrent ? QStringLiteral("CURR:VLIM") : QStringLiteral("VOLT:ILIM"),
                                      QString::number(limit, 'g', 12))});
        QCOMPARE(stateValue(sim, QStringLiteral("source1")), toCurrent ? QStringLiteral("I") : QStringLiteral("V"));
        QCOMPARE(stateValue(sim, QStringLiteral("level1")).toDouble(), level);
        QCOMPARE(stateValue(sim, QStringLiteral("limit1")).toDouble(), limit);

        p.toggleOutput();
        QVERIFY(sim.outputOn());
        QCOMPARE(stateValue(sim, QStringLiteral("on-level1")).toDouble(), level);
        p.toggleOutput();
        p.disconnectNow();
        QCOMPARE(modal.count(), 0);
        QVERIFY(sim.endsWithOutputOff());
    }

    // Other pages hand the panel a level in their own mode: it is shown
    // with that mode's own limit, and that limit is what is pushed, never
    // the other quantity's number; the files follow the panel.
    void servicePathsKeepEachModesOwnLimit()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        p.value()->setValue(2.8);
        p.limit()->setValue(20);   // mA
        auto limitsSentSince = [&](int mark) {
            return sim.receivedSince(mark).filter(QRegularExpression(QStringLiteral("^:SOUR:(VOLT:ILIM|CURR:VLIM) ")));
        };

        // EQE in current mode, not used before: the default limit.
        int mark = sim.received().size();
        QString error;
        QVERIFY2(form.applySettingsBeforeMeasurement(true, 0.002, QStringLiteral("EQE single measurement"), &error),
                 qPrintable(error));
        QCOMPARE(form.sourceValueInBaseUnits(), 0.002);
        QCOMPARE(form.limitInBaseUnits(), 20.0);
        QCOMPARE(limitsSentSince(mark), QStringList{QStringLiteral(":SOUR:CURR:VLIM 20")});
        QSettings file(form.lastConfigPath(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Source/Mode")).toString(), QStringLiteral("源电流"));
        QCOMPARE(file.value(QStringLiteral("Source/ValueBase")).toDouble(), 0.002);
        QCOMPARE(file.value(QStringLiteral("Source/LimitBase")).toDouble(), 20.0);
        p.limit()->setValue(3);   // V

        // A voltage level by the service code: the voltage mode's limit.
        measurement_params volt;
        volt.type = MF_WR_VOLT;
        volt.value = 1.5;
        mark = sim.received().size();
        QVERIFY(form.setParams(volt));
        QCOMPARE(p.valueUnit()->currentText(), QStringLiteral("V"));
        QCOMPARE(p.value()->value(), 1.5);
        QCOMPARE(form.limitInBaseUnits(), 0.02);
        QCOMPARE(sim.receivedSince(mark).filter(QStringLiteral(":SOUR")), QStringList{QStringLiteral(":SOUR:VOLT 1.5")});

        // The life test sets both; EQE in voltage mode then keeps the
        // voltage mode's limit, and back in current mode the life test's.
        QVERIFY2(form.applyModuleOutputSettings(1, 0.005, 5.0, QStringLiteral("寿命"), &error), qPrintable(error));
        QCOMPARE(form.limitInBaseUnits(), 5.0);
        mark = sim.received().size();
        QVERIFY2(form.applySettingsBeforeMeasurement(false, 1.0, QStringLiteral("EQE single measurement"), &error),
                 qPrintable(error));
        QCOMPARE(form.limitInBaseUnits(), 0.02);
        QCOMPARE(limitsSentSince(mark), QStringList{QStringLiteral(":SOUR:VOLT:ILIM 0.02")});
        mark = sim.received().size();
        QVERIFY2(form.applySettingsBeforeMeasurement(true, 0.001, QStringLiteral("EQE single measurement"), &error),
                 qPrintable(error));
        QCOMPARE(form.limitInBaseUnits(), 5.0);
        QCOMPARE(limitsSentSince(mark), QStringList{QStringLiteral(":SOUR:CURR:VLIM 5")});
        QCOMPARE(modal.count(), 0);
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    // A sweep started after a mode switch sends only levels typed for that
    // mode, whichever path switched it (the mode combo, the service code,
    // EQE, the life test): each mode keeps its own start, stop, step, count
    // and list. Before, a 0..5 V sweep became 0..5 mA after a switch and a
    // voltage list "0, 1, 2.5" milliamperes.
    void sweepAfterModeSwitchSendsOnlyItsOwnLevels()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        p.settle()->setValue(0);
        p.start()->setValue(0);
        p.stop()->setValue(5);
        p.step()->setValue(2.5);
        p.list()->setPlainText(QStringLiteral("0, 1, 2.5"));
        p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        QCOMPARE(p.stop()->value(), 5.0);   // the default, not the 5 V
        QCOMPARE(p.points()->value(), 11);
        QCOMPARE(p.list()->toPlainText(), QString());
        p.start()->setValue(0.2);
        p.stop()->setValue(1);
        p.step()->setValue(0.4);
        p.list()->setPlainText(QStringLiteral("0.3 0.7"));

        QSignalSpy finished(p.runner(), &SourceMeterSweepRunner::sweepFinished);
        // The levels a sweep sent, each once, in the order first sent.
        auto sweepLevels = [&]() -> QStringList {
            // The level a mode switch wrote last is not one of the sweep's.
            const int mark = int(sim.receivedThrough(*form.driver()).size());
            if (mark == 0)
                return {QStringLiteral("instrument did not answer")};
            finished.clear();
            p.startSweep();
            if (!finished.wait(20000) || !finished.first().at(1).toString().isEmpty())
                return {QStringLiteral("sweep failed")};
            QStringList levels;
            for (const QString &line :
                 sim.receivedSince(mark).filter(QRegularExpression(QStringLiteral("^:SOUR:(VOLT|CURR) ")))) {
                if (!levels.contains(line))
                    levels << line;
            }
            return levels;
        };

        // Voltage by the service code: the voltage sweep typed first.
        measurement_params volt;
        volt.type = MF_WR_VOLT;
        volt.value = 1.0;
        QVERIFY(form.setParams(volt));
        QCOMPARE(sweepLevels(), (QStringList{":SOUR:VOLT 0", ":SOUR:VOLT 2.5", ":SOUR:VOLT 5"}));
        QVERIFY(sim.endsWithOutputOff());

        // Current by EQE: the current sweep, in mA; none of the 2.5 or 5
        // typed as volts.
        QString error;
        QVERIFY2(form.applySettingsBeforeMeasurement(true, 0.001, QStringLiteral("EQE single measurement"), &error),
                 qPrintable(error));
        QCOMPARE(sweepLevels(), (QStringList{":SOUR:CURR 0.0002", ":SOUR:CURR 0.0006", ":SOUR:CURR 0.001"}));
        p.sweepType()->setCurrentText(QStringLiteral("列表 Sweep"));
        QCOMPARE(sweepLevels(), (QStringList{":SOUR:CURR 0.0003", ":SOUR:CURR 0.0007"}));

        // Voltage by the life test: the voltage list; back to current by
        // the mode combo: the current list.
        QVERIFY2(form.applyModuleOutputSettings(0, 1.0, 0.1, QStringLiteral("寿命"), &error), qPrintable(error));
        QCOMPARE(sweepLevels(), (QStringList{":SOUR:VOLT 0", ":SOUR:VOLT 1", ":SOUR:VOLT 2.5"}));
        p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        QCOMPARE(sweepLevels(), (QStringList{":SOUR:CURR 0.0003", ":SOUR:CURR 0.0007"}));
        QCOMPARE(modal.count(), 0);
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    // A fixed source range sized for the first level only refused every
    // later step of a run: it is sized for the run's largest level, and a
    // refused first level is caught by the error queue.
    void fixedSourceRangeCoversTheWholeRun()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:100")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        p.sourceRangeMode()->setCurrentText(QStringLiteral("固定量程"));
        QString error;
        QVERIFY2(form.applySettingsBeforeMeasurement(true, 1e-6, QStringLiteral("EQE single measurement"), &error, 5e-3),
                 qPrintable(error));
        QCOMPARE(p.sourceRange()->currentText(), QStringLiteral("10 mA"));
        measurement_params curr;
        curr.type = MF_WR_CURR;
        for (double level : {1e-6, 1e-3, 5e-3}) {
            curr.value = level;
            QVERIFY2(form.setParams(curr), qPrintable(QString::number(level)));
            QCOMPARE(stateValue(sim, QStringLiteral("level1")).toDouble(), level);
        }

        // Sized for the first level only (no plan given): 1 uA. The first
        // level after the push is checked with the instrument's error queue.
        p.sourceRange()->setCurrentText(QStringLiteral("1 uA"));
        QVERIFY2(form.applySettingsBeforeMeasurement(true, 1e-6, QStringLiteral("EQE single measurement"), &error),
                 qPrintable(error));
        QCOMPARE(p.sourceRange()->currentText(), QStringLiteral("1 uA"));
        curr.value = 5e-3;
        QVERIFY(!form.setParams(curr));   // refused by the instrument, and said so
        QVERIFY(log.containsPart(QStringLiteral("setParams MF_WR_CURR 失败")));
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    // A run whose largest level lies beyond what the panel may source (20 V,
    // the model's largest current) is refused by its set-up before anything
    // is sent, though its first level lies within; one that stays within
    // is set up.
    void runBeyondTheLimitIsRefusedAtSetUp_data()
    {
        QTest::addColumn<bool>("currentSource");
        QTest::addColumn<double>("first");   // V or A
        QTest::addColumn<double>("peak");    // the run's largest magnitude, V or A
        QTest::addColumn<QString>("told");   // the refusal, empty when set up
        QTest::newRow("0.5 V to 5000 V") << false << 0.5 << 5000.0
                                         << "EQE continuous measurement最大源输出值 5000 V 超出当前源表 Keithley2450 "
                                            "允许范围: -20.0000 ~ 20.0000 V";
        QTest::newRow("0.5 V to 20.5 V") << false << 0.5 << 20.5
                                         << "EQE continuous measurement最大源输出值 20.5 V 超出当前源表 Keithley2450 "
                                            "允许范围: -20.0000 ~ 20.0000 V";
        QTest::newRow("0.5 V to 20 V") << false << 0.5 << 20.0 << "";
        QTest::newRow("1 mA to 5000 mA") << true << 1e-3 << 5.0
                                         << "EQE continuous measurement最大源输出值 5000 mA 超出当前源表 Keithley2450 "
                                            "允许范围: -1000.000 ~ 1000.000 mA";
        QTest::newRow("1 mA to 1000 mA") << true << 1e-3 << 1.0 << "";
    }
    void runBeyondTheLimitIsRefusedAtSetUp()
    {
        QFETCH(bool, currentSource);
        QFETCH(double, first);
        QFETCH(double, peak);
        QFETCH(QString, told);
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        const int before = sim.received().size();
        QString error;
        const bool ok = form.applySettingsBeforeMeasurement(currentSource, first,
                                                            QStringLiteral("EQE continuous measurement"), &error, peak);
        if (told.isEmpty()) {
            QVERIFY2(ok, qPrintable(error));
        } else {
            QVERIFY(!ok);
            QCOMPARE(error, told);
            QCOMPARE(sim.receivedSince(before), QStringList());
        }
        QVERIFY(!sim.outputOn());
        QCOMPARE(modal.count(), 0);
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    // The link vanishes in the middle of an exchange during a sweep: the
    // panel closes the broken link so that connect works again.
    void lostLinkAndReconnect()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        form.setOutputLocked(true, QStringLiteral("lock"));
        p.start()->setValue(0);
        p.stop()->setValue(2);
        p.step()->setValue(0.1);
        p.settle()->setValue(50);
        QVERIFY(sim.process->addFault(QStringLiteral("close@5 :READ*")));
        QSignalSpy finished(p.runner(), &SourceMeterSweepRunner::sweepFinished);
        p.startSweep();
        QVERIFY(finished.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(sourceMeterOwner().isEmpty(), 10000);
        QVERIFY(log.contains(2, QStringLiteral("检测到源表通信中断，设备可能已被拔出")));
        // Told once the sweep has ended.
        QTRY_VERIFY_WITH_TIMEOUT(modal.sawText(QStringLiteral("源表连接中断")), 5000);
        QVERIFY(!form.isOutputLocked());   // a lost link releases the lock
        QVERIFY(!form.isSourceMeterConnected());
        QVERIFY(p.button("buttonSourceMeterConnect")->isEnabled());

        sim.process->clearFaults();
        const QList<QVariant> again = connectPanel(form, sim, QStringLiteral("Keithley2450"));
        QVERIFY(!again.isEmpty());
        QVERIFY2(again.at(0).toBool(), qPrintable(again.at(1).toString()));
        QVERIFY(form.shutdownSourceMeter());
        QVERIFY(sim.endsWithOutputOff());
    }

    // The link breaks inside an exchange while another page's run holds the
    // source meter with the output on: nothing is shown from inside the
    // exchange or while the run holds on; the box, once the run has let go,
    // says the output may still be on; the exit counts the output as
    // unconfirmed. Without an operator no box at all.
    void lostLinkIsToldAfterTheRunAndLeavesTheExitUnconfirmed_data()
    {
        QTest::addColumn<bool>("unattended");
        QTest::newRow("operator") << false;
        QTest::newRow("unattended") << true;
    }
    void lostLinkIsToldAfterTheRunAndLeavesTheExitUnconfirmed()
    {
        QFETCH(bool, unattended);
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        measurement_params enable;
        enable.type = MF_ENABLE;
        QVERIFY(form.setParams(enable));
        QVERIFY(sim.outputOn());
        QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("LifeTest")));
        if (unattended)
            ModalUi::setUnattended(QStringLiteral("termination"));
        const auto attendedAgain = qScopeGuard([] { ModalUi::setUnattended(QString()); });

        QVERIFY(sim.process->closeLinks());
        const int boxesBefore = modal.count();
        QString error;
        form.driver()->readFast(&error);   // the exchange that finds the link gone
        QVERIFY(!error.isEmpty());
        QCOMPARE(modal.count(), boxesBefore);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(2, QStringLiteral("检测到源表通信中断，设备可能已被拔出")), 5000);
        QVERIFY(log.contains(2, QStringLiteral("源表输出可能仍处于开启状态，无法确认已关闭，请人工检查源表！")));
        QTest::qWait(400);
        QCOMPARE(modal.count(), boxesBefore);   // the run still holds the instrument
        releaseSourceMeterRun(QStringLiteral("LifeTest"));
        if (unattended) {
            QTRY_VERIFY_WITH_TIMEOUT(!form.lostLinkBoxPending(), 5000);
            QCOMPARE(modal.count(), boxesBefore);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(modal.count(), boxesBefore + 1, 5000);
            QCOMPARE(modal.last().title, QStringLiteral("源表连接中断"));
            QCOMPARE(modal.last().text, SourceMeterForm::lostLinkBoxText());
            QVERIFY(modal.last().text.contains(QStringLiteral("源表输出可能仍处于开启状态")));
        }
        QVERIFY(!form.shutdownSourceMeter());
        QTRY_VERIFY_WITH_TIMEOUT(sourceMeterOwner().isEmpty(), 10000);

        // The test's own clean-up: a new link switches the output off.
        SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
        QVERIFY(sim.connectDriver(driver, &error));
        QVERIFY(driver.setOutputEnabled(false, &error));
        driver.disconnectDevice();
        QVERIFY(sim.endsWithOutputOff());
    }

    // Two channels: a channel is left only when confirmed off, and shutdown
    // confirms both.
    void channelChangeAndShutdownOfATwoChannelUnit()
    {
        ConnectedPanel bench(QStringLiteral("2636B"));
        QVERIFY2(bench.connect(QStringLiteral("Keithley2636")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        QVERIFY(p.channel()->isEnabled());
        QVERIFY(p.label("labelSourceMeterIdentity")->text().endsWith(QStringLiteral(" CH:SMUA")));

        measurement_params enable;
        enable.type = MF_ENABLE;
        QVERIFY(form.setParams(enable));
        QVERIFY(sim.outputOn(1));
        // The output button of a 2600-series unit pushes no settings, but
        // the level shown still reaches the instrument before switch-on.
        QVERIFY(form.setParams([] { measurement_params off; off.type = MF_DISENABLE; return off; }()));
        const int before = sim.received().size();
        p.value()->setValue(1.25);
        p.toggleOutput();
        QCOMPARE(stateValue(sim, QStringLiteral("on-level1")).toDouble(), 1.25);
        QVERIFY(sim.receivedSince(before).filter(QStringLiteral("nplc")).isEmpty());
        QCOMPARE(p.outputState()->text(), QStringLiteral("ON"));
        QVERIFY(sim.process->control(QStringLiteral("set stuck-output=1")).startsWith(QLatin1String("OK")));
        p.channel()->setCurrentText(QStringLiteral("SMUB"));
        QCOMPARE(p.channel()->currentText(), QStringLiteral("SMUA"));
        QCOMPARE(form.driver()->channel(), QStringLiteral("smua"));
        QVERIFY(modal.last().text.startsWith(QStringLiteral("无法确认通道 SMUA 的输出已关闭，已取消切换通道。")));
        QVERIFY(sim.process->control(QStringLiteral("set release-output=1")).startsWith(QLatin1String("OK")));
        p.channel()->setCurrentText(QStringLiteral("SMUB"));
        QCOMPARE(form.driver()->channel(), QStringLiteral("smub"));
        QVERIFY(!sim.outputOn(1));
        QVERIFY(form.setParams(enable));
        QVERIFY(sim.outputOn(2));

        // Shutdown with channel B welded on: false, link kept.
        QVERIFY(sim.process->control(QStringLiteral("set stuck-output=2")).startsWith(QLatin1String("OK")));
        QVERIFY(!form.shutdownSourceMeter());
        QVERIFY(form.isSourceMeterConnected());
        QVERIFY(sim.process->control(QStringLiteral("set release-output=2")).startsWith(QLatin1String("OK")));
        // Back on channel A with B still on: shutdown switches both off.
        QVERIFY(form.setParams(enable));
        QVERIFY(form.driver()->setChannel(QStringLiteral("smua")));
        QVERIFY(form.shutdownSourceMeter());
        QVERIFY(!form.isSourceMeterConnected());
        QVERIFY(sim.endsWithOutputOff(1));
        QVERIFY(sim.endsWithOutputOff(2));
    }

    // While a sweep runs nothing else reaches the instrument: the panel's
    // sending controls, the mode and the channel are disabled, and what is
    // tried anyway (the panel's own slots, another page's service calls, a
    // channel change) is refused. Between the sweep's first and last point
    // the instrument hears only the sweep.
    void sweepHoldsTheInstrument_data()
    {
        QTest::addColumn<QString>("simModel");
        QTest::addColumn<QString>("panelModel");
        QTest::newRow("2450") << "2450" << "Keithley2450";
        QTest::newRow("B2912A") << "B2912A" << "Keysight2912";
    }
    void sweepHoldsTheInstrument()
    {
        QFETCH(QString, simModel);
        QFETCH(QString, panelModel);
        ConnectedPanel bench(simModel, {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(panelModel), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        p.start()->setValue(0);
        p.stop()->setValue(1);
        p.step()->setValue(0.1);
        p.settle()->setValue(150);
        QSignalSpy started(p.runner(), &SourceMeterSweepRunner::sweepStarted);
        QSignalSpy finished(p.runner(), &SourceMeterSweepRunner::sweepFinished);
        p.startSweep();
        QVERIFY(form.sweepHoldsInstrument());
        for (const char *name : {"SourceMeterApplySourceButton", "SourceMeterApplyMeasureButton", "buttonSourceMeterOutput",
                                 "SourceMeterReadNowButton", "buttonSourceMeterConnect", "buttonSourceMeterDisconnect",
                                 "buttonStartSweep"})
            QVERIFY2(!p.button(name)->isEnabled(), name);
        QVERIFY(!p.sourceMode()->isEnabled());
        QVERIFY(!p.channel()->isEnabled());
        QVERIFY(started.wait(10000));
        QTRY_COMPARE(p.outputState()->text(), QStringLiteral("ON"));   // the sweep's output is on
        // For a person to look at: ORVANTA_SCREENSHOT_DIR=<folder>.
        if (qEnvironmentVariableIsSet("ORVANTA_SCREENSHOT_DIR")) {
            form.resize(1500, 900);
            form.show();
            QTest::qWait(300);
            form.grab().save(qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR")
                             + QStringLiteral("/sourcemeter-sweep-holds-%1.png").arg(simModel));
        }

        // 7 V in the panel, and every way of sending it.
        p.value()->setValue(7.0);
        p.applySource();
        p.applyMeasure();
        p.toggleOutput();
        QString error;
        QVERIFY(!form.applySettingsBeforeMeasurement(false, 7.0, QStringLiteral("EQE single measurement"), &error));
        QVERIFY2(error.endsWith(QString::fromUtf8(SourceMeterForm::SweepBusyText)), qPrintable(error));
        QVERIFY(!form.applyModuleOutputSettings(0, 7.0, 0.01, QStringLiteral("寿命"), &error));
        QVERIFY2(error.endsWith(QString::fromUtf8(SourceMeterForm::SweepBusyText)), qPrintable(error));
        QCOMPARE(p.sourceMode()->currentText(), QStringLiteral("源电压"));
        QSignalSpy reads(&form, &SourceMeterForm::sourceMeterReadFinished);
        for (int code : {int(MF_WR_VOLT), int(MF_WR_CURR), int(MF_ENABLE), int(MF_READ)}) {
            measurement_params params;
            params.type = code;
            params.value = code == MF_READ ? QVariant::fromValue<qulonglong>(5) : QVariant(7.0);
            QVERIFY2(!form.setParams(params), qPrintable(QString::number(code)));
        }
        if (panelModel == QLatin1String("Keysight2912")) {
            // Even a channel chosen by code: the sweep keeps channel 1.
            p.channel()->setCurrentText(QStringLiteral("SMUB"));
            QCOMPARE(p.channel()->currentText(), QStringLiteral("SMUA"));
            QCOMPARE(form.driver()->channel(), QStringLiteral("smua"));
        }
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(1).toString(), QString());
        QTest::qWait(50);
        QCOMPARE(reads.count(), 0);
        QVERIFY(!form.sweepHoldsInstrument());
        QCOMPARE(p.outputState()->text(), QStringLiteral("OFF"));
        QCOMPARE(p.table()->rowCount(), 11);
        for (int r = 0; r < 11; ++r)
            QCOMPARE(p.table()->item(r, 2)->text(), QString::number(r * 0.1, 'f', 5));
        QVERIFY(modal.count(ModalUi::Kind::Warning) >= 3);
        QCOMPARE(modal.last().text, QString::fromUtf8(SourceMeterForm::SweepBusyText));

        // From the second point's level to the last reading, only the
        // sweep's own commands.
        QList<double> levels;
        for (int i = 0; i <= 10; ++i)
            levels << i * 0.1;
        const QStringList all = sim.received();
        const QString secondLevel = simModel == QLatin1String("2450") ? QStringLiteral(":SOUR:VOLT 0.1")
                                                                      : QStringLiteral(":SOUR1:VOLT 0.1");
        const QString reading = simModel == QLatin1String("2450") ? QStringLiteral(":READ? \"defbuffer1\", SOUR, READ")
                                                                  : QStringLiteral(":MEAS:CURR? (@1)");
        const int first = all.indexOf(secondLevel);
        const int last = all.lastIndexOf(reading);
        QVERIFY(first > 0 && last > first);
        for (int i = first; i <= last; ++i)
            QVERIFY2(isSweepOwnLine(all.at(i), levels), qPrintable(all.at(i)));
        QVERIFY(all.filter(QStringLiteral("VOLT 7")).isEmpty());

        // Afterwards the panel is the operator's again.
        for (const char *name : {"SourceMeterApplySourceButton", "SourceMeterApplyMeasureButton", "buttonSourceMeterOutput",
                                 "SourceMeterReadNowButton", "buttonSourceMeterDisconnect", "buttonStartSweep"})
            QVERIFY2(p.button(name)->isEnabled(), name);
        QVERIFY(p.sourceMode()->isEnabled());
        QCOMPARE(p.channel()->isEnabled(), panelModel == QLatin1String("Keysight2912"));
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    // A unit found with an output on is shown and reported as it is, on
    // every channel; the 2450 and 2400 switch it off in their connect
    // clean-up, and say so.
    void connectFindsAnOutputLeftOn_data()
    {
        QTest::addColumn<QString>("simModel");
        QTest::addColumn<QString>("panelModel");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("switchedOffByCleanup");
        QTest::newRow("B2912A channel 1") << "B2912A" << "Keysight2912" << 1 << false;
        QTest::newRow("B2912A channel 2") << "B2912A" << "Keysight2912" << 2 << false;
        QTest::newRow("2636B smua") << "2636B" << "Keithley2636" << 1 << false;
        QTest::newRow("2636B smub") << "2636B" << "Keithley2636" << 2 << false;
        QTest::newRow("2450") << "2450" << "Keithley2450" << 1 << true;
    }
    void connectFindsAnOutputLeftOn()
    {
        QFETCH(QString, simModel);
        QFETCH(QString, panelModel);
        QFETCH(int, channel);
        QFETCH(bool, switchedOffByCleanup);
        ConnectedPanel bench(simModel, {QStringLiteral("output-on=%1").arg(channel)});
        QVERIFY2(bench.connect(panelModel), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        const QString name = channel == 1 ? QStringLiteral("SMUA") : QStringLiteral("SMUB");
        if (switchedOffByCleanup) {
            QVERIFY(log.contains(1, QStringLiteral("连接时源表输出处于开启状态（上次使用后未关闭），连接安全清理将关闭输出")));
            QVERIFY(!sim.outputOn(channel));
            QCOMPARE(p.outputState()->text(), QStringLiteral("OFF"));
        } else {
            // Not switched behind the operator's back.
            QVERIFY(sim.outputOn(channel));
            QVERIFY(log.contains(2, QStringLiteral("连接时源表通道 %1 的输出处于开启状态（未自动关闭）；请确认被测器件后手动关闭输出")
                                        .arg(name)));
            QVERIFY(log.contains(0, QStringLiteral("连接时读回通道 %1 输出状态: OFF")
                                        .arg(channel == 1 ? QStringLiteral("SMUB") : QStringLiteral("SMUA"))));
            // The indicator shows the panel's channel (A) as the unit has it.
            QCOMPARE(p.outputState()->text(), channel == 1 ? QStringLiteral("ON") : QStringLiteral("OFF"));
            if (channel == 1 && qEnvironmentVariableIsSet("ORVANTA_SCREENSHOT_DIR")) {
                form.resize(1500, 900);
                form.show();
                QTest::qWait(200);
                form.grab().save(qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR")
                                 + QStringLiteral("/sourcemeter-left-on-%1.png").arg(simModel));
            }
            QCOMPARE(p.outputButton()->text(), channel == 1 ? QStringLiteral("关闭输出") : QStringLiteral("打开输出"));
            if (channel == 1) {
                p.toggleOutput();
                QCOMPARE(p.outputState()->text(), QStringLiteral("OFF"));
                QVERIFY(!sim.outputOn(1));
            }
        }
        QCOMPARE(modal.count(), 0);
        p.disconnectNow();   // every channel of a two-channel unit
        QVERIFY(!form.isSourceMeterConnected());
        QVERIFY(sim.endsWithOutputOff(channel));
    }

    // A fixed source range is sized for the sweep's largest level before the
    // output goes on, so every level is taken and measured.
    void fixedSourceRangeSizedForTheSweep()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        p.sourceRangeMode()->setCurrentText(QStringLiteral("固定量程"));
        p.sourceRange()->setCurrentText(QStringLiteral("2 V"));
        p.value()->setValue(1.0);
        p.start()->setValue(0);
        p.stop()->setValue(5);
        p.step()->setValue(1);
        p.settle()->setValue(0);
        QSignalSpy finished(p.runner(), &SourceMeterSweepRunner::sweepFinished);
        p.startSweep();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().at(1).toString(), QString());
        QTest::qWait(50);
        QCOMPARE(p.sourceRange()->currentText(), QStringLiteral("20 V"));
        QVERIFY(log.contains(0, QStringLiteral("固定源量程 2 V 小于当前源输出值 5，已自动调整为 20 V")));
        QCOMPARE(p.table()->rowCount(), 6);
        for (int r = 0; r < 6; ++r) {
            QCOMPARE(p.table()->item(r, 3)->text(), QString::number(r, 'f', 5));
            QCOMPARE(p.table()->item(r, 4)->text(), QString::number(r, 'f', 6));   // mA through 1 kOhm
        }
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    // Rows, labels and the exported settings keep the sweep's mode and
    // units when another page switches the panel to current afterwards;
    // each exported value is in the unit written beside it.
    void sweepKeepsItsUnits()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        QCOMPARE(p.limitUnit()->currentText(), QStringLiteral("mA"));
        QCOMPARE(p.limit()->value(), 500.0);
        p.value()->setValue(1.0);
        p.start()->setValue(0);
        p.stop()->setValue(1);
        p.step()->setValue(0.5);
        p.settle()->setValue(0);
        QSignalSpy finished(p.runner(), &SourceMeterSweepRunner::sweepFinished);
        auto runSweep = [&] {
            finished.clear();
            p.startSweep();
            return finished.wait(20000) && finished.first().at(1).toString().isEmpty();
        };
        QVERIFY(runSweep());
        QTest::qWait(50);
        const QStringList rows = {p.table()->item(1, 2)->text(), p.table()->item(1, 4)->text()};
        QCOMPARE(rows, (QStringList{"0.50000", "0.500000"}));

        // The life test switches the panel to a 10 mA current source.
        QString error;
        QVERIFY2(form.applyModuleOutputSettings(1, 0.01, 5.0, QStringLiteral("寿命"), &error), qPrintable(error));
        QVERIFY(form.isCurrentSourceMode());
        QCOMPARE(p.table()->horizontalHeaderItem(2)->text(), QStringLiteral("设定电压(V)"));
        QCOMPARE(p.table()->horizontalHeaderItem(4)->text(), QStringLiteral("测试电流(mA)"));
        QCOMPARE((QStringList{p.table()->item(1, 2)->text(), p.table()->item(1, 4)->text()}), rows);

        QTemporaryDir dir;
        auto exported = [&](const QString &name) {
            const QString path = dir.filePath(name);
            modal.answerPath(path);
            p.exportData();
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))
                                                  : QStringList();
        };
        QStringList lines = exported(QStringLiteral("voltage.csv"));
        QCOMPARE(lines.size(), 19);
        QCOMPARE(lines.mid(0, 6), (QStringList{"\uFEFFSourceMode,源电压", "SweepType,线性 Sweep", "SourceValue,1",
                                              "SourceValueUnit,V", "Compliance,500", "ComplianceUnit,mA"}));
        QCOMPARE(lines.at(14), QStringLiteral("序号,时间,设定电压(V),读取电压(V),测试电流(mA)"));
        QVERIFY(lines.at(16).endsWith(QStringLiteral(",0.50000,0.50000,0.500000")));

        // A current sweep in the mode the life test left, with numbers
        // typed for it (mA): its own units.
        p.start()->setValue(0);
        p.stop()->setValue(1);
        p.step()->setValue(0.5);
        QVERIFY(runSweep());
        QTest::qWait(50);
        QCOMPARE(p.table()->horizontalHeaderItem(2)->text(), QStringLiteral("设定电流(mA)"));
        lines = exported(QStringLiteral("current.csv"));
        QCOMPARE(lines.mid(0, 6), (QStringList{"\uFEFFSourceMode,源电流", "SweepType,线性 Sweep", "SourceValue,10",
                                              "SourceValueUnit,mA", "Compliance,5", "ComplianceUnit,V"}));
        QCOMPARE(lines.at(14), QStringLiteral("序号,时间,设定电流(mA),读取电流(mA),测试电压(V)"));
        QVERIFY2(lines.at(16).endsWith(QStringLiteral(",0.500000,0.500000,0.50000")), qPrintable(lines.at(16)));
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    // Values the instrument cannot take are refused before anything is
    // sent, naming the field: a limit of 0, one below the model's least, a
    // level beyond the fixed source range while the output stays on.
    void refusedValuesNameTheirField()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        p.limit()->setValue(0);
        int mark = sim.received().size();
        p.applySource();
        QCOMPARE(modal.last().text, QStringLiteral("限流必须大于 0（当前 0 mA）"));
        QString error;
        QVERIFY(!p.push(&error));
        QCOMPARE(error, QStringLiteral("限流必须大于 0（当前 0 mA）"));
        // Only the output state the apply button decides by was asked.
        QCOMPARE(sim.receivedSince(mark), QStringList{":OUTP?"});
        mark = sim.received().size();

        p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        p.limitUnit()->setCurrentText(QStringLiteral("V"));
        p.limit()->setValue(0.01);
        QVERIFY(!p.push(&error));
        QCOMPARE(error, QStringLiteral("限压 0.01 V 低于 Keithley2450 允许的最小值 0.02 V"));
        QCOMPARE(sim.receivedSince(mark), QStringList());

        // 1 V on a fixed 2 V range with the output on; then 5 V live.
        p.sourceMode()->setCurrentText(QStringLiteral("源电压"));
        p.limitUnit()->setCurrentText(QStringLiteral("mA"));
        p.limit()->setValue(10);
        p.sourceRangeMode()->setCurrentText(QStringLiteral("固定量程"));
        p.sourceRange()->setCurrentText(QStringLiteral("2 V"));
        p.value()->setValue(1.0);
        p.applySource();
        p.toggleOutput();
        QVERIFY(sim.outputOn());
        QCOMPARE(stateValue(sim, QStringLiteral("level1")).toDouble(), 1.0);
        p.value()->setValue(5.0);
        mark = sim.received().size();
        p.applySource();
        QCOMPARE(modal.last().text, QStringLiteral("源输出值 5.000000 V 超出固定源量程 2 V"));
        measurement_params volt;
        volt.type = MF_WR_VOLT;
        volt.value = 5.0;
        QVERIFY(!form.setParams(volt));
        QVERIFY(log.contains(1, QStringLiteral("setParams MF_WR_VOLT 失败: 源输出值 5.000000 V 超出固定源量程 2 V")));
        QVERIFY(sim.receivedSince(mark).filter(QStringLiteral("VOLT 5")).isEmpty());
        QCOMPARE(stateValue(sim, QStringLiteral("level1")).toDouble(), 1.0);
        QVERIFY(sim.outputOn());
        p.toggleOutput();
        QVERIFY(!sim.outputOn());
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    // A range the model does not have shows as the range the instrument
    // chose, read back after it was sent.
    void rangesTheModelLacksShowAsChosen()
    {
        ConnectedPanel bench(QStringLiteral("2400"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2400")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        p.sourceRangeMode()->setCurrentText(QStringLiteral("固定量程"));
        p.sourceRange()->setCurrentText(QStringLiteral("20 mV"));
        p.value()->setValue(0.01);
        p.limitUnit()->setCurrentText(QStringLiteral("nA"));
        p.limit()->setValue(10);
        p.measureRangeMode()->setCurrentText(QStringLiteral("固定量程"));
        p.measureRange()->setCurrentText(QStringLiteral("10 nA"));
        p.applySource();
        QCOMPARE(p.sourceRange()->currentText(), QStringLiteral("200 mV"));
        QCOMPARE(p.measureRange()->currentText(), QStringLiteral("1 uA"));
        QVERIFY(log.contains(1, QStringLiteral("固定源量程 20 mV 不是 MODEL 2400 具有的量程，仪器实际使用 200 mV")));
        QVERIFY(log.contains(1, QStringLiteral("固定测量量程 10 nA 不是 MODEL 2400 具有的量程，仪器实际使用 1 uA")));
        QVERIFY(!modal.count(ModalUi::Kind::Warning));
        QCOMPARE(p.appliedSource(), form.sourceSettingsFingerprint());
        p.disconnectNow();
        QVERIFY(sim.endsWithOutputOff());
    }

    void sweepFromThePanelPlottedAndExported()
    {
        ConnectedPanel bench(QStringLiteral("2450"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2450")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        p.start()->setValue(0);
        p.stop()->setValue(1);
        p.step()->setValue(0.5);
        p.settle()->setValue(0);
        QSignalSpy finished(p.runner(), &SourceMeterSweepRunner::sweepFinished);
        p.startSweep();
        QVERIFY(!p.button("buttonStartSweep")->isEnabled());
        QVERIFY(p.button("buttonStopSweep")->isEnabled());
        QVERIFY(finished.wait(20000));
        QTest::qWait(50);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(p.table()->rowCount(), 3);
        QVERIFY(p.button("buttonStartSweep")->isEnabled());
        QVERIFY(p.button("buttonExportSweep")->isEnabled());
        const QStringList expectedSet = {"0.00000", "0.50000", "1.00000"};
        const QStringList expectedMeas = {"0.000000", "0.500000", "1.000000"};
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(p.table()->item(r, 2)->text(), expectedSet.at(r));
            QCOMPARE(p.table()->item(r, 4)->text(), expectedMeas.at(r));
        }
        QVERIFY(sim.endsWithOutputOff());
        // For a person to look at: ORVANTA_SCREENSHOT_DIR=<folder>.
        if (qEnvironmentVariableIsSet("ORVANTA_SCREENSHOT_DIR")) {
            form.resize(1500, 900);
            form.show();
            QTest::qWait(200);
            form.grab().save(qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR") + QStringLiteral("/sourcemeter-panel.png"));
        }

        // A voltage sweep beyond 20 V is refused before anything runs.
        p.sweepType()->setCurrentText(QStringLiteral("列表 Sweep"));
        form.findChild<QPlainTextEdit *>(QStringLiteral("editSweepList"))->setPlainText(QStringLiteral("1 21"));
        p.startSweep();
        QCOMPARE(modal.last().text, QStringLiteral("Sweep 电压不得超过 20 V"));
        QCOMPARE(p.table()->rowCount(), 3);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("panel-sweep.csv"));
        modal.answerPath(path);
        p.exportData();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 19);   // 13 settings, empty, header, 3 rows, end
        QCOMPARE(lines.at(14), QStringLiteral("序号,时间,设定电压(V),读取电压(V),测试电流(mA)").toUtf8());
        for (int r = 0; r < 3; ++r) {
            QStringList cells;
            for (int c = 0; c < 5; ++c)
                cells << p.table()->item(r, c)->text();
            QCOMPARE(lines.at(15 + r), cells.join(QLatin1Char(',')).toUtf8());
        }
        QVERIFY(form.shutdownSourceMeter());
        QVERIFY(sim.endsWithOutputOff());
    }

    // Shutdown in the middle of a sweep ends it, confirms the output off and
    // closes the link.
    void shutdownDuringASweep()
    {
        ConnectedPanel bench(QStringLiteral("2400"), {QStringLiteral("dut=resistor:1000")});
        QVERIFY2(bench.connect(QStringLiteral("Keithley2400")), qPrintable(bench.sim.process->errorString()));
        auto &[sim, modal, form, p, log] = bench;
        p.start()->setValue(0);
        p.stop()->setValue(1);
        p.step()->setValue(0.1);
        p.settle()->setValue(5000);
        QSignalSpy started(p.runner(), &SourceMeterSweepRunner::sweepStarted);
        p.startSweep();
        QVERIFY(started.wait(10000));
        QTRY_VERIFY(sim.outputOn());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(form.shutdownSourceMeter());
        QVERIFY(clock.elapsed() < 8000);
        QVERIFY(!p.runner()->isRunning());
        QVERIFY(!form.isSourceMeterConnected());
        QVERIFY(sim.endsWithOutputOff());
    }
};

ORV_TEST_MAIN(TestSourceMeterPanelSim)
#include "tst_sourcemeterpanelsim.moc"
