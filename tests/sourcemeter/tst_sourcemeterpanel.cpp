// The source-meter panel without an instrument: defaults and enabling rules
// per model, units and ranges per family, range checks with their texts,
// the linear sweep's point count, the settings files (every key, older
// names, the version marker), the file names, the list sweep parser, the
// sweep CSV and its export (also when the write fails), the service
// without a link, and the left column fitting its pane at the page's usual
// size with the program's look.

#include "tests/sourcemeter/PanelProbe.h"

#include "app/AppLook.h"
#include "app/AppPaths.h"
#include "sourcemeter/SourceMeterPanelLogic.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestMain.h"
#include "tests/support/WheelEvents.h"
#include "widgets/WheelGuard.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>

using namespace SourceMeterPanel;

namespace {

// Every settings write of a panel, seen at the moment it is made (the
// panel logs "[SMU_DEFAULT] save(...)" and then writes its widgets as they
// stand): a write whose units or ranges are those of the other source mode
// is noted in `mixed`.
class SaveWatch
{
public:
    explicit SaveWatch(SourceMeterForm &form) : m_probe(form)
    {
        s_watch = this;
        m_previous = qInstallMessageHandler(&SaveWatch::handle);
    }
    ~SaveWatch()
    {
        qInstallMessageHandler(m_previous);
        s_watch = nullptr;
    }
    void clear()
    {
        saves.clear();
        mixed.clear();
    }
    QStringList saves;
    QStringList mixed;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_watch && text.startsWith(QLatin1String("[SMU_DEFAULT] save(")))
            s_watch->note(text);
        if (s_watch && s_watch->m_previous)
            s_watch->m_previous(type, context, text);
    }
    void note(const QString &text)
    {
        const SourceMeterFormProbe &p = m_probe;
        const bool current = p.f.isCurrentSourceMode();
        // The source quantity's texts end in "A" in current mode, in "V" in
        // voltage mode; the limited and measured quantity's the other way.
        const QString source = current ? QStringLiteral("A") : QStringLiteral("V");
        const QString other = current ? QStringLiteral("V") : QStringLiteral("A");
        const QString state = QStringLiteral("%1 value %2 limit %3 range %4 measure %5")
                                  .arg(p.sourceMode()->currentText(), p.valueUnit()->currentText(),
                                       p.limitUnit()->currentText(), p.sourceRange()->currentText(),
                                       p.measureRange()->currentText());
        saves << state;
        if (!p.valueUnit()->currentText().endsWith(source) || !p.sourceRange()->currentText().endsWith(source)
            || !p.limitUnit()->currentText().endsWith(other) || !p.measureRange()->currentText().endsWith(other))
            mixed << text + QLatin1Char(' ') + state;
    }

    static inline SaveWatch *s_watch = nullptr;
    SourceMeterFormProbe m_probe;
    QtMessageHandler m_previous = nullptr;
};

// The keys of a settings file that differ from the panel, "key: file != panel".
QString fileAgainstPanel(SourceMeterForm &form, const QString &path)
{
    SourceMeterFormProbe p(form);
    QSettings s(path, QSettings::IniFormat);
    QStringList diff;
    auto text = [&](const char *key, const QString &shown) {
        const QString stored = s.value(QLatin1String(key)).toString();
        if (stored != shown)
            diff << QStringLiteral("%1: %2 != %3").arg(QLatin1String(key), stored, shown);
    };
    auto number = [&](const char *key, double shown) {
        const double stored = s.value(QLatin1String(key)).toDouble();
        if (!s.contains(QLatin1String(key)) || std::abs(stored - shown) > 1e-12 * std::max(1.0, std::abs(shown)))
            diff << QStringLiteral("%1: %2 != %3").arg(QLatin1String(key), s.value(QLatin1String(key)).toString())
                        .arg(shown);
    };
    text("Connection/Model", p.model()->currentText());
    text("Source/Mode", p.sourceMode()->currentText());
    number("Source/Value", p.value()->value());
    text("Source/ValueUnit", p.valueUnit()->currentText());
    number("Source/ValueBase", form.sourceValueInBaseUnits());
    number("Source/Limit", p.limit()->value());
    text("Source/LimitUnit", p.limitUnit()->currentText());
    number("Source/LimitBase", form.limitInBaseUnits());
    text("Source/RangeMode", p.sourceRangeMode()->currentText());
    text("Source/RangeValue", p.sourceRange()->currentText());
    number("Source/Compliance", p.limit()->value());
    text("Source/ComplianceUnit", p.limitUnit()->currentText());
    text("Measure/RangeMode", p.measureRangeMode()->currentText());
    text("Measure/RangeValue", p.measureRange()->currentText());
    text("Measure/Terminal", p.terminal()->currentData().toString());
    number("Sweep/Start", p.start()->value());
    number("Sweep/Stop", p.stop()->value());
    number("Sweep/Step", p.step()->value());
    number("Sweep/PointCount", p.points()->value());
    text("Sweep/ListValues", p.list()->toPlainText());
    return diff.join(QStringLiteral("; "));
}

} // namespace

class TestSourceMeterPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        applyApplicationLook(qApp);
        QVERIFY(applyApplicationStyleSheet(qApp));
        installWheelGuard(qApp);
    }
    void init() { clearConfigFolder(); }

    void startsWithItsDefaultsAndNothingToDrive()
    {
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        QCOMPARE(p.model()->currentText(), QStringLiteral("Keithley2450"));
        QCOMPARE(p.sourceMode()->currentText(), QStringLiteral("源电压"));
        QCOMPARE(p.value()->value(), 0.0);
        QCOMPARE(p.valueUnit()->currentText(), QStringLiteral("V"));
        QCOMPARE(p.limit()->value(), 500.0);
        QCOMPARE(p.limitUnit()->currentText(), QStringLiteral("mA"));
        QCOMPARE(form.limitInBaseUnits(), 0.5);
        // Without any file the loader's defaults apply: automatic ranges.
        QCOMPARE(p.sourceRangeMode()->currentText(), QStringLiteral("自动量程"));
        QVERIFY(!p.sourceRange()->isEnabled());
        QCOMPARE(p.sourceRange()->currentText(), QStringLiteral("20 V"));
        QCOMPARE(p.measureRangeMode()->currentText(), QStringLiteral("自动量程"));
        QCOMPARE(p.combo("comboReadMode")->currentText(), QStringLiteral("高精度模式"));
        QCOMPARE(p.combo("comboSpeed")->currentText(), QStringLiteral("中速"));
        QCOMPARE(p.combo("comboAutoZero")->currentText(), QStringLiteral("OFF"));
        QCOMPARE(p.terminal()->currentData().toString(), QStringLiteral("FRONT"));
        QCOMPARE(p.combo("comboWireMode")->currentText(), QStringLiteral("两线制"));
        QCOMPARE(p.start()->value(), 0.0);
        QCOMPARE(p.stop()->value(), 5.0);
        QCOMPARE(p.step()->value(), 0.5);
        QCOMPARE(p.points()->value(), 11);
        QCOMPARE(p.settle()->value(), 100);

        for (const char *name : {"buttonSourceMeterConnect", "buttonSourceMeterRefresh"})
            QVERIFY2(p.button(name)->isEnabled(), name);
        QVERIFY(p.model()->isEnabled());
        QVERIFY(p.endpoint()->isEnabled());
        for (const char *name : {"buttonSourceMeterDisconnect", "SourceMeterApplySourceButton",
                                 "SourceMeterApplyMeasureButton", "SourceMeterReadNowButton",
                                 "buttonSourceMeterOutput", "buttonStartSweep", "buttonStopSweep",
                                 "buttonExportSweep"})
            QVERIFY2(!p.button(name)->isEnabled(), name);
        QVERIFY(p.button("buttonSourceMeterSettings")->isHidden());
        QCOMPARE(p.label("labelSourceMeterIdentity")->text(), QStringLiteral("未连接"));
        QCOMPARE(p.label("labelSourceMeterExclusive")->text(), QStringLiteral("否"));
        QCOMPARE(modal.count(), 0);
        // The defaults reached the last-used file once the page stood.
        QVERIFY(QFile::exists(form.lastConfigPath()));
    }

    void modelsDecideTransportChannelsAndLimits_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("serial");
        QTest::addColumn<bool>("channelEnabled");
        QTest::addColumn<bool>("terminalFixed");
        QTest::addColumn<double>("largestAmps");
        QTest::addColumn<QString>("lastRange");
        QTest::newRow("2450") << "Keithley2450" << false << false << false << 1.0 << "1 A";
        QTest::newRow("2400") << "Keithley2400" << true << false << false << 1.05 << "1 A";
        QTest::newRow("2611") << "Keithley2611" << true << false << true << 1.5 << "1.5 A";
        QTest::newRow("2614") << "Keithley2614" << true << true << true << 1.5 << "1.5 A";
        QTest::newRow("2636") << "Keithley2636" << true << true << true << 1.5 << "1.5 A";
        QTest::newRow("2901") << "Keysight2901" << false << false << true << 3.0 << "3 A";
        QTest::newRow("2912") << "Keysight2912" << false << true << true << 3.0 << "3 A";
    }

    void modelsDecideTransportChannelsAndLimits()
    {
        QFETCH(QString, model);
        QFETCH(bool, serial);
        QFETCH(bool, channelEnabled);
        QFETCH(bool, terminalFixed);
        QFETCH(double, largestAmps);
        QFETCH(QString, lastRange);
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        p.model()->setCurrentText(model);
        QCOMPARE(form.usesSerialTransport(), serial);
        QCOMPARE(!p.button("buttonSourceMeterSettings")->isHidden(), serial);
        QCOMPARE(p.endpoint()->maximumWidth(), serial ? 110 : 320);
        QCOMPARE(p.channel()->isEnabled(), channelEnabled);
        QCOMPARE(p.terminal()->isEnabled(), !terminalFixed);
        if (terminalFixed)
            QCOMPARE(p.terminal()->currentData().toString(), QStringLiteral("REAR"));
        // Voltage mode: the measured current's ranges end at the family's
        // largest current; the limit follows it.
        QCOMPARE(p.measureRange()->itemText(p.measureRange()->count() - 1), lastRange);
        p.limitUnit()->setCurrentText(QStringLiteral("A"));
        QCOMPARE(p.limit()->maximum(), largestAmps);
        // Current mode: the level spans the family's current both ways, the
        // compliance voltage ends at 20 V.
        p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        p.valueUnit()->setCurrentText(QStringLiteral("A"));
        QCOMPARE(p.value()->minimum(), -largestAmps);
        QCOMPARE(p.value()->maximum(), largestAmps);
        p.limitUnit()->setCurrentText(QStringLiteral("V"));
        QCOMPARE(p.limit()->maximum(), 20.0);
        QCOMPARE(p.sourceRange()->itemText(p.sourceRange()->count() - 1), lastRange);
        // Back to a model with a selectable terminal keeps the choice open.
        p.model()->setCurrentText(QStringLiteral("Keithley2450"));
        QVERIFY(p.terminal()->isEnabled());
        QCOMPARE(p.channel()->currentText(), QStringLiteral("SMUA"));
    }

    void spinBoxesFollowTheirUnitsAndTheMode()
    {
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        p.value()->setValue(0.5);
        p.valueUnit()->setCurrentText(QStringLiteral("mV"));
        QCOMPARE(p.value()->value(), 500.0);
        QCOMPARE(p.value()->minimum(), -20000.0);
        QCOMPARE(p.value()->maximum(), 20000.0);
        QCOMPARE(p.value()->decimals(), 1);
        QCOMPARE(p.value()->singleStep(), 10.0);
        p.valueUnit()->setCurrentText(QStringLiteral("V"));
        QCOMPARE(p.value()->value(), 0.5);
        // Voltage mode, limit in mA: 0 to 1000 with 3 decimals, step 0.1.
        QCOMPARE(p.limit()->maximum(), 1000.0);
        QCOMPARE(p.limit()->decimals(), 3);
        QCOMPARE(p.limit()->singleStep(), 0.1);

        // Current mode on a 2450: the value spin box spans the largest
        // current, the 20 V range falls back to the first current range.
        p.sourceRangeMode()->setCurrentText(QStringLiteral("固定量程"));
        p.sourceRange()->setCurrentText(QStringLiteral("20 V"));
        QSignalSpy mode(&form, &SourceMeterForm::sourceModeChanged);
        p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        QCOMPARE(mode.count(), 1);
        QCOMPARE(mode.first().at(0).toInt(), 1);
        QVERIFY(form.isCurrentSourceMode());
        p.valueUnit()->setCurrentText(QStringLiteral("A"));
        QCOMPARE(p.value()->minimum(), -1.0);
        QCOMPARE(p.value()->maximum(), 1.0);
        QCOMPARE(p.value()->decimals(), 6);
        QCOMPARE(p.value()->singleStep(), 0.001);
        QCOMPARE(p.sourceRange()->currentText(), QStringLiteral("10 nA"));
        QCOMPARE(p.label("labelSourceLimit")->text(), QStringLiteral("限压"));
        QCOMPARE(p.table()->horizontalHeaderItem(2)->text(), QStringLiteral("设定电流(mA)"));
        QCOMPARE(p.stop()->maximum(), 1000.0);
        // The quick fields show the limit in the unit of its quantity.
        p.limit()->setValue(0.5);
        QCOMPARE(p.label("labelQuickLimit")->text(), QStringLiteral("0.500"));
        QCOMPARE(p.label("SourceMeterQuickUnit")->text(), QStringLiteral("V"));
    }

    // A source-mode change never turns one quantity's number into the
    // other's: each mode keeps its own level and limit with their units, a
    // mode not used before starts at level 0 with the default limit, and
    // both survive a restart. Before, 2.8 V became 1 A (2.8 held to the
    // 2450's largest current) and a 20 mA limit 0.02 V.
    void eachSourceModeKeepsItsOwnLevelAndLimit()
    {
        ScriptedModal modal;
        auto shown = [](SourceMeterForm &form) {
            SourceMeterFormProbe p(form);
            return QStringLiteral("%1 %2 %3, %4 %5 | %6 %7 | %8")
                .arg(p.sourceMode()->currentText())
                .arg(p.value()->value())
                .arg(p.valueUnit()->currentText())
                .arg(p.limit()->value())
                .arg(p.limitUnit()->currentText())
                .arg(p.label("labelQuickSetValue")->text(), p.label("labelQuickLimit")->text(),
                     p.label("SourceMeterQuickUnit")->text());
        };
        {
            SourceMeterForm form;
            SourceMeterFormProbe p(form);
            p.value()->setValue(2.8);
            p.limit()->setValue(20);
            QCOMPARE(shown(form), QStringLiteral("源电压 2.8 V, 20 mA | 2.800000 V 20.000 | mA"));
            // Not used before: level 0, the default limit.
            p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
            QCOMPARE(shown(form), QStringLiteral("源电流 0 mA, 20 V | 0.000000 mA 20.000 | V"));
            QCOMPARE(form.sourceValueInBaseUnits(), 0.0);
            QCOMPARE(form.limitInBaseUnits(), 20.0);
            p.value()->setValue(5);
            p.limit()->setValue(3);
            // Each mode shows what it last had, in its own units.
            p.sourceMode()->setCurrentText(QStringLiteral("源电压"));
            QCOMPARE(shown(form), QStringLiteral("源电压 2.8 V, 20 mA | 2.800000 V 20.000 | mA"));
            QCOMPARE(form.limitInBaseUnits(), 0.02);
            p.valueUnit()->setCurrentText(QStringLiteral("mV"));
            p.limitUnit()->setCurrentText(QStringLiteral("uA"));
            p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
            QCOMPARE(shown(form), QStringLiteral("源电流 5 mA, 3 V | 5.000000 mA 3.000 | V"));
            QCOMPARE(form.sourceValueInBaseUnits(), 0.005);
            p.sourceMode()->setCurrentText(QStringLiteral("源电压"));
            QCOMPARE(shown(form), QStringLiteral("源电压 2800 mV, 20000 uA | 2.800000 V 20.000 | mA"));
        }
        // After a restart the panel shows the same, and each mode's values
        // come back on a mode change.
        SourceMeterForm restarted;
        SourceMeterFormProbe q(restarted);
        QCOMPARE(shown(restarted), QStringLiteral("源电压 2800 mV, 20000 uA | 2.800000 V 20.000 | mA"));
        q.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        QCOMPARE(shown(restarted), QStringLiteral("源电流 5 mA, 3 V | 5.000000 mA 3.000 | V"));

        // A file without the other mode's values (older builds) starts that
        // mode fresh; one whose units are the other quantity's (written in
        // the middle of a mode change) is not read into the mode it names.
        const QString path = QDir(appPaths().configDir()).filePath(QStringLiteral("older.ini"));
        {
            QSettings s(path, QSettings::IniFormat);
            s.setValue(QStringLiteral("Source/Mode"), QStringLiteral("源电压"));
            s.setValue(QStringLiteral("Source/Value"), 1.0);
            s.setValue(QStringLiteral("Source/ValueUnit"), QStringLiteral("A"));
            s.setValue(QStringLiteral("Source/ValueBase"), 1.0);
            s.setValue(QStringLiteral("Source/Limit"), 0.1);
            s.setValue(QStringLiteral("Source/LimitUnit"), QStringLiteral("V"));
            s.setValue(QStringLiteral("Source/LimitBase"), 0.1);
        }
        PanelLog log(&restarted);
        restarted.loadSettingsFromFile(path);
        QCOMPARE(shown(restarted), QStringLiteral("源电压 0 V, 500 mA | 0.000000 V 500.000 | mA"));
        QTRY_VERIFY(log.containsPart(QStringLiteral("已改用默认值: Source/ValueUnit, Source/LimitUnit")));
        q.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        QCOMPARE(shown(restarted), QStringLiteral("源电流 0 mA, 20 V | 0.000000 mA 20.000 | V"));
        QCOMPARE(modal.count(), 0);
    }

    // The sweep's numbers follow the same rule: each source mode keeps its
    // own start, stop, step, point count and list, a mode not used before
    // shows the sweep defaults, and both come back after a restart; the
    // sweep type and settle time are shared. Before, a 1..3 V sweep became
    // a 1..3 mA one and a voltage list "0, 1, 2.5" milliamperes.
    void eachSourceModeKeepsItsOwnSweepNumbers()
    {
        ScriptedModal modal;
        auto shown = [](SourceMeterForm &form) {
            SourceMeterFormProbe p(form);
            return QStringLiteral("%1 %2..%3 step %4 x%5 [%6]")
                .arg(p.sourceMode()->currentText())
                .arg(p.start()->value())
                .arg(p.stop()->value())
                .arg(p.step()->value())
                .arg(p.points()->value())
                .arg(p.list()->toPlainText());
        };
        auto listSent = [](SourceMeterForm &form) {
            QStringList out;
            for (double v : form.buildSweepConfig().listValues)
                out << QString::number(v, 'g', 12);
            return out.join(QLatin1Char(' '));
        };
        const QString voltage = QStringLiteral("源电压 1..3 step 0.25 x9 [0, 1, 2.5]");
        const QString current = QStringLiteral("源电流 -2..8 step 2 x6 [1 2 5]");
        {
            SourceMeterForm form;
            SourceMeterFormProbe p(form);
            p.start()->setValue(1);
            p.stop()->setValue(3);
            p.points()->setValue(9);
            p.list()->setPlainText(QStringLiteral("0, 1, 2.5"));
            QCOMPARE(shown(form), voltage);
            // Not used before: the sweep defaults.
            p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
            QCOMPARE(shown(form), QStringLiteral("源电流 0..5 step 0.5 x11 []"));
            p.start()->setValue(-2);
            p.stop()->setValue(8);
            p.step()->setValue(2);
            p.list()->setPlainText(QStringLiteral("1 2 5"));
            QCOMPARE(shown(form), current);
            // The sweep type and the settle time belong to no mode.
            p.sweepType()->setCurrentText(QStringLiteral("列表 Sweep"));
            p.settle()->setValue(250);
            p.sourceMode()->setCurrentText(QStringLiteral("源电压"));
            QCOMPARE(shown(form), voltage);
            QCOMPARE(p.sweepType()->currentText(), QStringLiteral("列表 Sweep"));
            QCOMPARE(p.settle()->value(), 250);
            QCOMPARE(listSent(form), QStringLiteral("0 1 2.5"));
            const SourceMeterSweepConfig volts = form.buildSweepConfig();
            QCOMPARE(volts.start, 1.0);
            QCOMPARE(volts.stop, 3.0);
            QCOMPARE(volts.pointCount, 9);
            p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
            QCOMPARE(shown(form), current);
            QCOMPARE(listSent(form), QStringLiteral("0.001 0.002 0.005"));
            const SourceMeterSweepConfig amps = form.buildSweepConfig();
            QCOMPARE(amps.start, -0.002);
            QCOMPARE(amps.stop, 0.008);
            QCOMPARE(amps.pointCount, 6);
        }
        // After a restart each mode has its numbers again, in both
        // directions (the mode shown from the sweep keys, the other from
        // its group).
        {
            SourceMeterForm restarted;
            SourceMeterFormProbe q(restarted);
            QCOMPARE(shown(restarted), current);
            q.sourceMode()->setCurrentText(QStringLiteral("源电压"));
            QCOMPARE(shown(restarted), voltage);
        }
        SourceMeterForm restarted;
        SourceMeterFormProbe q(restarted);
        QCOMPARE(shown(restarted), voltage);
        QCOMPARE(q.sweepType()->currentText(), QStringLiteral("列表 Sweep"));
        q.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        QCOMPARE(shown(restarted), current);

        // The other mode's sweep numbers are checked key by key: a value no
        // number or beyond the mode's range is refused (its default stands
        // in), a missing key is that value's default; a file without the
        // group (older builds) shows the sweep defaults in that mode.
        const QString path = QDir(appPaths().configDir()).filePath(QStringLiteral("other.ini"));
        {
            QSettings s(path, QSettings::IniFormat);
            s.setValue(QStringLiteral("Source/Mode"), QStringLiteral("源电压"));
            s.setValue(QStringLiteral("Sweep/Start"), 1.0);
            s.setValue(QStringLiteral("Sweep/Stop"), 2.0);
            s.setValue(QStringLiteral("Sweep/PointCount"), 5);
            s.setValue(QStringLiteral("CurrentSource/SweepStart"), QStringLiteral("nan"));
            s.setValue(QStringLiteral("CurrentSource/SweepStop"), 5000.0);   // 5 A on a 2450
            s.setValue(QStringLiteral("CurrentSource/SweepStep"), 2.5);
            s.setValue(QStringLiteral("CurrentSource/SweepPointCount"), 3);
            s.setValue(QStringLiteral("CurrentSource/SweepListValues"), QStringLiteral("3"));
            s.setValue(QStringLiteral("VoltageSource/SweepStop"), 9.0);   // the shown mode reads Sweep/
        }
        PanelLog log(&restarted);
        restarted.loadSettingsFromFile(path);
        QCOMPARE(shown(restarted), QStringLiteral("源电压 1..2 step 0.25 x5 []"));
        QTRY_VERIFY(log.containsPart(QStringLiteral("已改用默认值: CurrentSource/SweepStart, CurrentSource/SweepStop")));
        q.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        QCOMPARE(shown(restarted), QStringLiteral("源电流 0..5 step 2.5 x3 [3]"));
        {
            QSettings s(path, QSettings::IniFormat);
            s.remove(QStringLiteral("CurrentSource"));
        }
        restarted.loadSettingsFromFile(path);
        QCOMPARE(shown(restarted), QStringLiteral("源电压 1..2 step 0.25 x5 []"));
        q.sourceMode()->setCurrentText(QStringLiteral("源电流"));
        QCOMPARE(shown(restarted), QStringLiteral("源电流 0..5 step 0.5 x11 []"));
        QCOMPARE(modal.count(), 0);
    }

    // The settings file holds the panel as shown: read back right after a
    // mode, unit or model change it equals the panel, and no write in
    // between held a mix of the two modes (the source mode of one with the
    // units or ranges of the other).
    void settingsFileHoldsThePanelAsShown()
    {
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        SaveWatch watch(form);
        p.sourceRangeMode()->setCurrentText(QStringLiteral("固定量程"));
        p.sourceRange()->setCurrentText(QStringLiteral("2 V"));
        p.measureRangeMode()->setCurrentText(QStringLiteral("固定量程"));
        p.measureRange()->setCurrentText(QStringLiteral("100 mA"));
        p.value()->setValue(2.8);
        p.stop()->setValue(20);
        p.list()->setPlainText(QStringLiteral("1, 2"));

        const QList<std::function<void()>> steps = {
            [&] { p.sourceMode()->setCurrentText(QStringLiteral("源电流")); },
            [&] { p.valueUnit()->setCurrentText(QStringLiteral("uA")); },
            [&] { p.stop()->setValue(500); },
            [&] { p.list()->setPlainText(QStringLiteral("0.5 1")); },
            [&] { p.sourceMode()->setCurrentText(QStringLiteral("源电压")); },   // its own stop and list again
            [&] { p.limitUnit()->setCurrentText(QStringLiteral("A")); },
            [&] { p.model()->setCurrentText(QStringLiteral("Keithley2636")); },   // rear terminals
            [&] { p.sourceMode()->setCurrentText(QStringLiteral("源电流")); },
        };
        for (int i = 0; i < steps.size(); ++i) {
            watch.clear();
            steps.at(i)();
            for (const QString &path : {form.lastConfigPath(), form.deviceConfigPath(QString(), QString())}) {
                const QString diff = fileAgainstPanel(form, path);
                QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("step %1, %2: %3").arg(i).arg(path, diff)));
            }
            QVERIFY2(watch.mixed.isEmpty(), qPrintable(QStringLiteral("step %1: %2").arg(i).arg(watch.mixed.join(", "))));
            QVERIFY2(!watch.saves.isEmpty(), qPrintable(QString::number(i)));
        }
        QCOMPARE(modal.count(), 0);
    }

    void formattersAndRangeChecks()
    {
        QCOMPARE(formatRangeText(false, 20, false), QStringLiteral("20.000000 V"));
        QCOMPARE(formatRangeText(true, 0.1, true), QStringLiteral("AUTO (100.000000 mA)"));
        QCOMPARE(formatVolts(1.5), QStringLiteral("1.500000 V"));
        QCOMPARE(formatMilliamps(0.0005), QStringLiteral("0.500000 mA"));

        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        QString error;
        QVERIFY(!form.checkValueInRange(p.value(), p.valueUnit(), 25.0, QStringLiteral("源输出值"),
                                        QStringLiteral("寿命"), &error));
        QCOMPARE(error, QStringLiteral("寿命源输出值超出当前源表 Keithley2450 允许范围: -20.0000 ~ 20.0000 V"));
        QCOMPARE(p.value()->value(), 0.0);
        QVERIFY(form.checkValueInRange(p.value(), p.valueUnit(), 20.00000001, QStringLiteral("源输出值"),
                                       QStringLiteral("寿命"), &error));
        QCOMPARE(p.value()->value(), 20.0);
    }

    void linearSweepStepAndPointCountFollowEachOther()
    {
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        p.stop()->setValue(1);
        p.step()->setValue(0.3);
        QCOMPARE(p.points()->value(), 4);
        p.points()->setValue(6);
        QCOMPARE(p.step()->value(), 0.2);
        QCOMPARE(p.points()->value(), 6);
        p.stop()->setValue(0);   // zero span
        QCOMPARE(p.points()->value(), 2);
        p.sweepType()->setCurrentText(QStringLiteral("列表 Sweep"));
        QVERIFY(!p.start()->isEnabled());
        QVERIFY(!p.points()->isEnabled());
        QVERIFY(form.findChild<QPlainTextEdit *>(QStringLiteral("editSweepList"))->isEnabled());
        p.stop()->setValue(3);
        QCOMPARE(p.points()->value(), 2);
    }

    void listSweepValuesAreParsed()
    {
        QCOMPARE(parseListValues(QStringLiteral("0, 0.5;1\n2 x 3"), 1.0), (QList<double>{0, 2, 3}));
        const QList<double> amps = parseListValues(QStringLiteral("1 2 5"), 0.001);
        QCOMPARE(amps.size(), 3);
        QVERIFY(qFuzzyCompare(amps.at(2), 0.005));
        QVERIFY(parseListValues(QStringLiteral(" , \n"), 1.0).isEmpty());
    }

    void settingsFileNames()
    {
        QCOMPARE(QFileInfo(deviceConfigFile(QStringLiteral("/c"), QStringLiteral("SN 12/34"), QStringLiteral("SMUB ")))
                     .fileName(),
                 QStringLiteral("setting_2450_SN_12_34_smub.ini"));
        QCOMPARE(QFileInfo(deviceConfigFile(QStringLiteral("/c"), QStringLiteral("   "), QStringLiteral("smuc")))
                     .fileName(),
                 QStringLiteral("setting_2450_pending_smua.ini"));
        QCOMPARE(QFileInfo(legacyDeviceConfigFile(QStringLiteral("/c"), QStringLiteral("X"))).fileName(),
                 QStringLiteral("setting_2450_X.ini"));
        QCOMPARE(normalizeStoredModel(QStringLiteral("2636B")), QStringLiteral("Keithley2636"));
        QCOMPARE(normalizeStoredModel(QStringLiteral("KEITHLEY 2400")), QStringLiteral("Keithley2400"));

        // At start an instrument's file wins over a newer pending one.
        const QString folder = appPaths().configDir();
        QDir().mkpath(folder);
        QSettings(folder + QStringLiteral("/setting_2450_X_smua.ini"), QSettings::IniFormat)
            .setValue(QStringLiteral("Sweep/SettleTimeMs"), 321);
        QTest::qWait(20);
        QSettings(folder + QStringLiteral("/setting_2450_pending_smua.ini"), QSettings::IniFormat)
            .setValue(QStringLiteral("Sweep/SettleTimeMs"), 654);
        QCOMPARE(QFileInfo(findStartupDeviceConfig(folder)).fileName(), QStringLiteral("setting_2450_X_smua.ini"));
        ScriptedModal modal;
        SourceMeterForm form;
        QCOMPARE(SourceMeterFormProbe(form).settle()->value(), 321);
    }

    void settingsFileKeepsEveryKey()
    {
        ScriptedModal modal;
        const QString path = QDir(appPaths().configDir()).filePath(QStringLiteral("roundtrip.ini"));
        {
            SourceMeterForm form;
            SourceMeterFormProbe p(form);
            p.sourceMode()->setCurrentText(QStringLiteral("源电流"));
            p.valueUnit()->setCurrentText(QStringLiteral("mA"));
            p.value()->setValue(2.5);
            p.limit()->setValue(7.5);
            p.sourceRangeMode()->setCurrentText(QStringLiteral("固定量程"));
            p.sourceRange()->setCurrentText(QStringLiteral("10 mA"));
            p.measureRangeMode()->setCurrentText(QStringLiteral("固定量程"));
            p.measureRange()->setCurrentText(QStringLiteral("2 V"));
            p.combo("comboReadMode")->setCurrentText(QStringLiteral("快速模式"));
            p.combo("comboSpeed")->setCurrentText(QStringLiteral("低速"));
            p.combo("comboAutoZero")->setCurrentText(QStringLiteral("ON"));
            p.terminal()->setCurrentIndex(1);
            p.combo("comboWireMode")->setCurrentText(QStringLiteral("四线制"));
            p.sweepType()->setCurrentText(QStringLiteral("列表 Sweep"));
            p.settle()->setValue(250);
            form.findChild<QPlainTextEdit *>(QStringLiteral("editSweepList"))->setPlainText(QStringLiteral("1 2 3"));
            form.saveSettingsToFile(path);
        }
        QSettings s(path, QSettings::IniFormat);
        const QStringList expected = {
            "Connection/Model", "Connection/Resource", "Connection/BaudRate", "Connection/Channel", "Source/Mode",
            "Source/Value", "Source/ValueUnit", "Source/ValueBase", "Source/Limit", "Source/LimitUnit",
            "Source/LimitBase", "Source/RangeMode", "Source/RangeValue", "Source/Compliance",
            "Source/ComplianceUnit", "Measure/RangeMode", "Measure/RangeValue", "Measure/ReadMode", "Measure/NPLC",
            "Measure/SpeedPreset", "Measure/AutoZero", "Measure/Terminal", "Measure/WireMode", "Sweep/Type",
            "Sweep/Start", "Sweep/Stop", "Sweep/Step", "Sweep/PointCount", "Sweep/SettleTimeMs",
            "Sweep/ListValues", "Connection/FormatVersion"};
        for (const QString &key : expected)
            QVERIFY2(s.contains(key), qPrintable(key));
        QCOMPARE(s.value("Source/ValueBase").toDouble(), 0.0025);
        QCOMPARE(s.value("Source/LimitBase").toDouble(), 7.5);
        QCOMPARE(s.value("Measure/Terminal").toString(), QStringLiteral("REAR"));
        QCOMPARE(s.value("Measure/NPLC").toDouble(), 10.0);

        SourceMeterForm again;
        SourceMeterFormProbe q(again);
        again.loadSettingsFromFile(path);
        QCOMPARE(q.sourceMode()->currentText(), QStringLiteral("源电流"));
        QCOMPARE(q.valueUnit()->currentText(), QStringLiteral("mA"));
        QCOMPARE(q.value()->value(), 2.5);
        QCOMPARE(q.limit()->value(), 7.5);
        QCOMPARE(q.sourceRange()->currentText(), QStringLiteral("10 mA"));
        QCOMPARE(q.measureRangeMode()->currentText(), QStringLiteral("固定量程"));
        QCOMPARE(q.measureRange()->currentText(), QStringLiteral("2 V"));
        QCOMPARE(q.combo("comboReadMode")->currentText(), QStringLiteral("快速模式"));
        QCOMPARE(q.combo("comboSpeed")->currentText(), QStringLiteral("低速"));
        QCOMPARE(q.combo("comboAutoZero")->currentText(), QStringLiteral("ON"));
        QCOMPARE(q.terminal()->currentData().toString(), QStringLiteral("REAR"));
        QCOMPARE(q.combo("comboWireMode")->currentText(), QStringLiteral("四线制"));
        QCOMPARE(q.sweepType()->currentText(), QStringLiteral("列表 Sweep"));
        QCOMPARE(q.settle()->value(), 250);
    }

    void olderFilesAreRead_data()
    {
        QTest::addColumn<QStringList>("entries");   // key=value
        QTest::addColumn<QString>("speed");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("terminal");
        QTest::newRow("compliance names") << QStringList{"Source/Compliance=20", "Source/ComplianceUnit=mA"}
                                          << "中速" << 20.0 << "FRONT";
        QTest::newRow("nplc 0.5") << QStringList{"Measure/NPLC=0.5"} << "中速" << 500.0 << "FRONT";
        QTest::newRow("nplc 4.99") << QStringList{"Measure/NPLC=4.99"} << "中速" << 500.0 << "FRONT";
        QTest::newRow("nplc 5") << QStringList{"Measure/NPLC=5"} << "低速" << 500.0 << "FRONT";
        QTest::newRow("nplc 0.1") << QStringList{"Measure/NPLC=0.1"} << "高速" << 500.0 << "FRONT";
        QTest::newRow("terminal by data") << QStringList{"Measure/Terminal=REAR"} << "中速" << 500.0 << "REAR";
        QTest::newRow("terminal by text") << QStringList{"Measure/Terminal=后面板"} << "中速" << 500.0 << "REAR";
    }

    void olderFilesAreRead()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, speed);
        QFETCH(double, limit);
        QFETCH(QString, terminal);
        const QString path = QDir(appPaths().configDir()).filePath(QStringLiteral("older.ini"));
        {
            QSettings s(path, QSettings::IniFormat);
            s.setValue(QStringLiteral("Source/LimitUnit"), QStringLiteral("mA"));
            for (const QString &e : entries)
                s.setValue(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        }
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        form.loadSettingsFromFile(path);
        QCOMPARE(p.combo("comboSpeed")->currentText(), speed);
        QCOMPARE(p.limit()->value(), limit);
        QCOMPARE(p.terminal()->currentData().toString(), terminal);
    }

    // Older builds stored 0.5 mA as a default; this build's own files keep
    // a deliberate 0.5 mA however often they are loaded.
    void halfMilliampLimitSurvivesReloads()
    {
        ScriptedModal modal;
        const QString older = QDir(appPaths().configDir()).filePath(QStringLiteral("older-default.ini"));
        {
            QSettings s(older, QSettings::IniFormat);
            s.setValue(QStringLiteral("Source/Limit"), 0.5);
            s.setValue(QStringLiteral("Source/LimitUnit"), QStringLiteral("mA"));
            s.setValue(QStringLiteral("Source/LimitBase"), 0.0005);
        }
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        form.loadSettingsFromFile(older);
        QCOMPARE(p.limit()->value(), 500.0);   // the older default, migrated

        const QString own = QDir(appPaths().configDir()).filePath(QStringLiteral("own.ini"));
        p.limit()->setValue(0.5);
        form.saveSettingsToFile(own);
        QCOMPARE(QSettings(own, QSettings::IniFormat).value("Connection/FormatVersion").toInt(),
                 SettingsFormatVersion);
        for (int round = 0; round < 3; ++round) {
            p.limit()->setValue(123);
            form.loadSettingsFromFile(own);
            QCOMPARE(p.limit()->value(), 0.5);
            QCOMPARE(form.limitInBaseUnits(), 0.0005);
            form.saveSettingsToFile(own);
        }
        // The last-used file written by the panel itself reloads the same.
        form.saveLastConfig();
        SourceMeterForm restarted;
        QCOMPARE(SourceMeterFormProbe(restarted).limit()->value(), 0.5);
    }

    void sweepCsvIsExportedByteForByte()
    {
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        for (int i = 0; i < 2; ++i) {
            SourceMeterSweepPoint point;
            point.index = i + 1;
            point.setValue = 0.5 * i;
            point.sourcedReadback = 0.5 * i + 0.00001;
            point.measured = 0.0005 * i;
            point.measuredFromMeas = 0.0005 * i;
            point.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6 + i));
            p.appendPoint(point);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sweep.csv"));
        modal.answerPath(path);
        p.exportData();
        QCOMPARE(modal.last().kind, ModalUi::Kind::SaveFile);
        QCOMPARE(modal.last().filter, QStringLiteral("CSV Files (*.csv)"));
        QVERIFY(QFileInfo(modal.last().directory).fileName().startsWith(QStringLiteral("sourcemeter_sweep_")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray expected = QByteArray("\xEF\xBB\xBF")
                                    + QStringLiteral("SourceMode,源电压\nSweepType,线性 Sweep\nSourceValue,0\n"
                                                     "SourceValueUnit,V\nCompliance,500\nComplianceUnit,mA\n"
                                                     "ReadMode,高精度模式\nRangeMode,自动量程\nRangeValue,100 mA\n"
                                                     "SpeedPreset,中速\nNPLC,1\nFilterMode,OFF\nWireMode,两线制\n\n"
                                                     "序号,时间,设定电压(V),读取电压(V),测试电流(mA)\n"
                                                     "1,2026-01-02 03:04:05.006,0.00000,0.00001,0.000000\n"
                                                     "2,2026-01-02 03:04:05.007,0.50000,0.50001,0.500000\n")
                                          .toUtf8();
        QCOMPARE(file.readAll(), expected);
    }

    // A point the instrument refused or could not measure is no data: it is
    // reported, never a row of the table or a point of the plot.
    void failedPointsAreNotRecorded()
    {
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        PanelLog log(&form);
        SourceMeterSweepPoint good;
        good.index = 1;
        good.setValue = 1.0;
        good.sourcedReadback = 1.0;
        good.measured = good.measuredFromMeas = 0.001;
        good.status = QStringLiteral("OK");
        p.pointReady(good);
        SourceMeterSweepPoint refused;
        refused.index = 2;
        refused.setValue = 3.0;
        refused.status = QStringLiteral("设定值 3 未被源表接受: -222,\"Parameter data out of range\"");
        p.pointReady(refused);
        QCOMPARE(p.table()->rowCount(), 1);
        QCOMPARE(p.table()->item(0, 2)->text(), QStringLiteral("1.00000"));
        QVERIFY(log.contains(1, QStringLiteral("Sweep 第 2 点未记录: ") + refused.status));
        QCOMPARE(modal.count(), 0);
    }

    // Numbers a settings file holds that no widget can take (not a number,
    // infinite, far beyond the range, beyond int) are refused key by key:
    // the default takes their place, the operator is told once which keys
    // of which file, and the file stays as it is until the panel is saved
    // by a change of the operator's.
    void hostileSettingsValuesAreRefused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("nan") << "nan";
        QTest::newRow("1e308") << "1e308";
        QTest::newRow("beyond int") << "2147483648";
        QTest::newRow("infinite") << "-inf";
        QTest::newRow("text") << "abc";
    }
    void hostileSettingsValuesAreRefused()
    {
        QFETCH(QString, value);
        const QString path = QDir(appPaths().configDir()).filePath(QStringLiteral("sourcemeter_last_cfg.ini"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[Source]\nMode=源电压\nValue=%1\nValueUnit=V\nLimit=20\nLimitUnit=mA\nLimitBase=%1\n"
                                      "[Measure]\nNPLC=%1\n"
                                      "[Sweep]\nStart=%1\nStop=2\nPointCount=%1\nSettleTimeMs=250\n")
                           .arg(value)
                           .toUtf8());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        PanelLog log(&form);
        QCOMPARE(p.value()->value(), 0.0);
        QCOMPARE(form.limitInBaseUnits(), 0.02);   // Limit, the next of the chain
        QCOMPARE(p.combo("comboSpeed")->currentText(), QStringLiteral("中速"));
        QCOMPARE(p.start()->value(), 0.0);
        QCOMPARE(p.stop()->value(), 2.0);
        QCOMPARE(p.points()->value(), 11);
        QCOMPARE(p.settle()->value(), 250);
        QTRY_VERIFY(log.containsPart(QStringLiteral("源表配置文件")));
        QTest::qWait(20);
        const QStringList told = log.lines.filter(QStringLiteral("源表配置文件"));
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first(), QStringLiteral("1|源表配置文件 %1 中的数值无效或超出范围，已改用默认值: "
                                              "Source/Value, Source/LimitBase, Measure/NPLC, Sweep/Start, Sweep/PointCount")
                                   .arg(QDir::toNativeSeparators(path)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        // Every bound a spin box has is a value it can show.
        for (QDoubleSpinBox *spin : form.findChildren<QDoubleSpinBox *>()) {
            for (double bound : {spin->minimum(), spin->maximum()})
                QCOMPARE(QString::number(bound, 'f', spin->decimals()).toDouble(), bound);
        }

        // The operator's change saves the panel, defaults included.
        p.value()->setValue(1.5);
        QSettings saved(path, QSettings::IniFormat);
        QCOMPARE(saved.value(QStringLiteral("Source/Value")).toDouble(), 1.5);
        QCOMPARE(saved.value(QStringLiteral("Sweep/Start")).toDouble(), 0.0);
        QCOMPARE(saved.value(QStringLiteral("Sweep/PointCount")).toInt(), 11);
        QCOMPARE(modal.count(), 0);
    }

    // A write that fails is reported, and the file already there is kept.
    void failedCsvWriteIsReportedAndKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.csv"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old content\n");
        }
        QString error;
        // A folder standing where the file should go, and a file standing
        // where its folder should be: nothing can be written.
        QVERIFY(!writeFileAtomically(dir.path(), QByteArray("new"), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!writeFileAtomically(path + QStringLiteral("/x.csv"), QByteArray("new"), &error));
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("old content\n"));
        QVERIFY(writeFileAtomically(path, QByteArray("new"), &error));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.csv")});

        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        SourceMeterSweepPoint point;
        point.index = 1;
        p.appendPoint(point);
        // A file that cannot be opened (its folder is a file) says just that.
        modal.answerPath(path + QStringLiteral("/x.csv"));
        p.exportData();
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 1);
        QCOMPARE(modal.last().text, QStringLiteral("CSV 文件打开失败"));
        // One that opens but cannot be written whole (a full disk) names the
        // file and the reason, and the file there before stays.
        {
            FileSizeLimit limit(8);
            QVERIFY(limit.ok());
            modal.answerPath(path);
            p.exportData();
        }
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 2);
        QVERIFY2(modal.last().text.startsWith(QStringLiteral("CSV 文件写入失败: %1\n").arg(path)),
                 qPrintable(modal.last().text));
        QFile stillKept(path);
        QVERIFY(stillKept.open(QIODevice::ReadOnly));
        QCOMPARE(stillKept.readAll(), QByteArray("new"));
        // An empty table exports nothing and says so.
        p.table()->setRowCount(0);
        p.exportData();
        QCOMPARE(modal.last().text, QStringLiteral("当前没有可导出的结果"));
    }

    // At the page's usual size the left column (connection, source and
    // measurement settings, quick operations) fits its pane: no sideways
    // scrolling, every control wholly in view, no text of the column cut,
    // for a serial and a VISA model, in both source modes and with the
    // widest readings (the main window's sizes: tst_spectrumpagelayout).
    void leftColumnFitsItsPane_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("mode");
        QTest::newRow("2450 voltage") << "Keithley2450" << "源电压";
        QTest::newRow("2450 current") << "Keithley2450" << "源电流";
        QTest::newRow("2636 current") << "Keithley2636" << "源电流";
        QTest::newRow("2912 voltage") << "Keysight2912" << "源电压";
    }

    void leftColumnFitsItsPane()
    {
        QFETCH(QString, model);
        QFETCH(QString, mode);
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        p.model()->setCurrentText(model);
        p.sourceMode()->setCurrentText(mode);
        form.resize(1500, 900);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::qWait(50);
        const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(form.grab().save(QDir(dir).filePath(QStringLiteral("sourcemeter-left-%1.png")
                                                             .arg(QString::fromLatin1(QTest::currentDataTag())
                                                                      .replace(QLatin1Char(' '), QLatin1Char('-'))))));

        checkSourceMeterLeftColumnFits(form);
        if (QTest::currentTestFailed())
            return;
        form.showReading(widestReading(mode == QStringLiteral("源电流")));
        QTest::qWait(20);
        checkSourceMeterLeftColumnFits(form);
    }

    // The column scrolls under a wheel turned over its combo boxes and spin
    // boxes while they have no focus ("供电面板" stays 前面板, the level
    // stays 0); with the focus (Tab, a click) they take the wheel.
    void wheelScrollsTheColumnPastUnfocusedControls()
    {
        ScriptedModal modal;
        SourceMeterForm form;
        SourceMeterFormProbe p(form);
        form.resize(1280, 600);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QScrollArea *scroll = nullptr;
        for (QScrollArea *s : form.findChildren<QScrollArea *>())
            if (s->widget() && s->widget()->isAncestorOf(p.terminal()))
                scroll = s;
        QVERIFY(scroll);
        QScrollBar *bar = scroll->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);

        const QList<QWidget *> controls {p.model(), p.endpoint(), p.sourceMode(), p.value(), p.valueUnit(),
                                         p.limit(), p.sourceRangeMode(), p.measureRangeMode(), p.terminal()};
        auto shown = [&] {
            QStringList values;
            for (QWidget *w : controls) {
                if (auto *combo = qobject_cast<QComboBox *>(w))
                    values << combo->currentText();
                else
                    values << static_cast<QAbstractSpinBox *>(w)->text();
            }
            return values;
        };
        const QStringList before = shown();
        QCOMPARE(p.terminal()->currentText(), QStringLiteral("前面板"));
        for (QWidget *control : controls) {
            QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
            scroll->ensureWidgetVisible(control, 0, 40);
            QCoreApplication::processEvents();
            const int scrolled = bar->value();
            const int notches = scrolled < bar->maximum() ? -1 : 1;
            turnWheel(control, notches);
            QCOMPARE(shown(), before);
            QVERIFY2(!control->hasFocus(), qPrintable(control->objectName()));
            QVERIFY2(notches < 0 ? bar->value() > scrolled : bar->value() < scrolled,
                     qPrintable(QStringLiteral("%1: %2 -> %3").arg(control->objectName()).arg(scrolled).arg(bar->value())));
        }
        QCOMPARE(modal.count(), 0);
        const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(form.grab().save(QDir(dir).filePath(QStringLiteral("sourcemeter-wheel-scrolled.png"))));

        // Focused by Tab, the terminal combo takes the wheel; clicked, the
        // level's spin box does.
        scroll->ensureWidgetVisible(p.terminal(), 0, 40);
        p.terminal()->setFocus(Qt::TabFocusReason);
        int scrolled = bar->value();
        turnWheel(p.terminal(), -1);
        QCOMPARE(p.terminal()->currentText(), QStringLiteral("后面板"));
        QCOMPARE(bar->value(), scrolled);
        scroll->ensureWidgetVisible(p.value(), 0, 40);
        QTest::mouseClick(p.value()->findChild<QLineEdit *>(), Qt::LeftButton);
        QVERIFY(p.value()->hasFocus());
        scrolled = bar->value();
        turnWheel(p.value(), 1);
        QVERIFY(p.value()->value() > 0);
        QCOMPARE(bar->value(), scrolled);
    }

    void serviceWithoutALink()
    {
        ScriptedModal modal;
        SourceMeterForm form;
        PanelLog log(&form);
        QSignalSpy finished(&form, &SourceMeterForm::sourceMeterReadFinished);
        for (int code : {int(MF_ENABLE), int(MF_DISENABLE), int(MF_WR_CURR), int(MF_WR_VOLT), int(MF_READ), 4, 6}) {
            measurement_params params;
            params.type = code;
            params.value = 0.001;
            QVERIFY2(!form.setParams(params), qPrintable(QString::number(code)));
        }
        QTest::qWait(20);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(form.queryOutputState().state, int(SourceMeterOutputStateResult::OutputStateUnknown));
        const SourceMeterOutputOffResult off = form.confirmOutputOff();
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffUnreachable));
        QVERIFY(log.contains(1, QStringLiteral("源表未连接，无法确认输出已关闭，请人工检查设备")));
        QVERIFY(form.shutdownSourceMeter());
        QCOMPARE(modal.count(), 0);
        // Without an endpoint no connect starts, quietly.
        QVERIFY(!form.ensureConnected(true));
        QCOMPARE(modal.count(), 0);
        QVERIFY(log.containsPart(QStringLiteral("请先刷新列表")));
    }

};

ORV_TEST_MAIN(TestSourceMeterPanel)
#include "tst_sourcemeterpanel.moc"
