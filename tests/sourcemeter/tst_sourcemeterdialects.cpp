// The source and measurement settings and the readings of the four
// dialects against the simulated instruments (each a process of its own,
// reached over a pseudo-terminal or loopback TCP): the command lines each
// setting sends, the 20 V refusal, readings with their status texts,
// compliance and overflow as each instrument reports them, and the Keithley
// 2400's checked reading with its retry.

#include "tests/sourcemeter/SmuSimFixture.h"
#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <functional>

namespace {

// Tests each dialect of SourceMeterOperation against an SmuSim instrument process by comparing the
// lines the simulator received, the returned texts and the driver log with fixed expectations. A
// test starts the simulator, connects a driver owned by Owner, optionally picks a channel, runs
// settings or reads, and ends with disconnectDevice. The init and cleanup slots around each test
// require that no source-meter owner is recorded. Marks taken from the simulator's received lines
// scope each comparison to the lines one step produced. Setting transcripts come from casesFor,
// whose "CHK" placeholder checkLine resolves per protocol.
const QString Owner = QStringLiteral("SourceMeterForm");



// The error check after a command, as the dialect sends it.
QString checkLine(const QString &model)
{
    // Only the TSP2600 protocol asks for the error count as a script print; every other protocol
    // falls back to SYST:ERR?, so the 2450, 2400 and B-series tables all expand "CHK" to the same
    // SCPI query.
    return SmuSim::protocolOf(model) == TSP2600 ? QStringLiteral("print(errorqueue.count)") : QStringLiteral("SYST:ERR?");
}

// One setting and the lines it must send; "CHK" stands for the dialect's
// error check.
struct SettingCase {
    // Shown in the failure message when run returns false, so a failing row names itself.
    const char *name;
    // Calls one driver setter and returns its result; the QString pointer is where the setter may
    // write an error text.
    std::function<bool(SourceMeterOperation &, QString *)> run;
    // Expected received lines in order, with "CHK" as the placeholder; an empty list means the
    // setting must succeed and send nothing.
    QStringList lines;
};

using Op = SourceMeterOperation;
// The lambda captures nothing; inside call, d is the driver and e is the lambda's error pointer,
// so each row is written as a plain setter call. The trailing arguments become the expected line
// list, and no trailing arguments give an empty list.
#define CASE(label, call, ...) SettingCase{label, [](Op &d, QString *e) { return d.call; }, QStringList{__VA_ARGS__}}

// Picks a table by exact "2450", exact "2400", any model starting with 'B', or else the TSP table.
// The rows of a table run in order on one connection, so a row may depend on an earlier one, as
// the "format already set" rows depend on the first source-function row.
QList<SettingCase> casesFor(const QString &model)
{
    // The unchecked level row sends no check line, unlike the voltage and current level rows. The
    // inputs show normalization: filter count 0 goes out as COUN 1, auto-zero "auto" becomes OFF,
    // " rear " is trimmed and uppercased, and FRONT is shortened to FRON.
    if (model == QLatin1String("2450"))
        return {
            CASE("voltage source", setSourceFunction(0, e), ":SENS:FUNC \"CURR\"", "CHK", ":SOUR:FUNC VOLT",
                 ":SOUR:VOLT:READ:BACK ON", "CHK", "CHK"),
            CASE("current source", setSourceFunction(1, e), ":SENS:FUNC \"VOLT\"", "CHK", ":SOUR:FUNC CURR",
                 ":SOUR:CURR:READ:BACK ON", "CHK", "CHK"),
            CASE("read-back", setSourceReadback(0, false, e), ":SOUR:VOLT:READ:BACK OFF", "CHK"),
            CASE("source auto range", setSourceAutoRange(1, true, e), ":SOUR:CURR:RANG:AUTO ON", "CHK"),
            CASE("source range", setSourceRange(0, 20, e), ":SOUR:VOLT:RANG 20", "CHK"),
            CASE("level, unchecked", setSourceLevel(0, 1.5, e), ":SOUR:VOLT 1.5"),
            CASE("voltage level", setSourceVoltageLevel(2, e), ":SOUR:VOLT 2", "CHK"),
            CASE("current level", setSourceCurrentLevel(0.001, e), ":SOUR:CURR 0.001", "CHK"),
            CASE("current limit", setCompliance(0, 0.0001, e), ":SOUR:VOLT:ILIM 0.0001", "CHK"),
            CASE("voltage limit", setCompliance(1, 5, e), ":SOUR:CURR:VLIM 5", "CHK"),
            CASE("measure auto range", setMeasureAutoRange(0, true, e), ":SENS:CURR:RANG:AUTO ON", "CHK"),
            CASE("low limit, current", setMeasureAutoRangeLowLimit(0, e), ":SENS:CURR:RANG:AUTO:LLIM 1e-08", "CHK"),
            CASE("low limit, voltage", setMeasureAutoRangeLowLimit(1, e), ":SENS:VOLT:RANG:AUTO:LLIM 20", "CHK"),
            CASE("measure range", setMeasureRange(0, 1e-5, e), ":SENS:CURR:RANG 1e-05", "CHK"),
            CASE("NPLC", setNplc(1, e), ":SENS:CURR:NPLC 1", ":SENS:VOLT:NPLC 1", ":SENS:RES:NPLC 1", "CHK"),
            CASE("filter off", setFilter("OFF", 1, e), ":SENS:CURR:AVER OFF", ":SENS:VOLT:AVER OFF",
                 ":SENS:RES:AVER OFF", "CHK"),
            CASE("moving filter, count 0", setFilter("mov", 0, e), ":SENS:CURR:AVER:TCON MOV", ":SENS:CURR:AVER:COUN 1",
                 ":SENS:CURR:AVER ON", ":SENS:VOLT:AVER:TCON MOV", ":SENS:VOLT:AVER:COUN 1", ":SENS:VOLT:AVER ON",
                 ":SENS:RES:AVER:TCON MOV", ":SENS:RES:AVER:COUN 1", ":SENS:RES:AVER ON", "CHK"),
            CASE("auto-zero once, unchecked", setAutoZero("once", e), ":SENS:AZER:ONCE"),
            CASE("auto-zero on", setAutoZero("ON", e), ":SENS:CURR:AZER ON", ":SENS:VOLT:AZER ON", ":SENS:RES:AZER ON",
                 "CHK"),
            CASE("auto-zero off", setAutoZero("auto", e), ":SENS:CURR:AZER OFF", ":SENS:VOLT:AZER OFF",
                 ":SENS:RES:AZER OFF", "CHK"),
            CASE("rear terminals", setTerminal(" rear ", e), ":ROUT:TERM REAR", "CHK"),
            CASE("front terminals", setTerminal("FRONT", e), ":ROUT:TERM FRON", "CHK"),
            CASE("four-wire", setRemoteSense(true, e), ":SENS:CURR:RSEN ON", ":SENS:VOLT:RSEN ON", ":SENS:RES:RSEN ON",
                 "CHK"),
        };
    // The current-source row comes first because only the first source function of the connection
    // adds :FORM:ELEM; the later voltage-source row lacks it and the read-back row then expects
    // nothing. The filter here is one :SENS:AVER setting rather than one per function, and an
    // unknown auto-zero text such as "x" sends OFF.
    if (model == QLatin1String("2400"))
        return {
            // The first source function of a connection also sets the data format.
            CASE("current source", setSourceFunction(1, e), ":SOUR:FUNC CURR", ":SOUR:CURR:MODE FIXED",
                 ":SENS:FUNC \"VOLT\"", "CHK", ":SENS:VOLT:PROT:RSYN OFF", "CHK", ":SENS:VOLT:PROT:RSYN?",
                 ":FORM:ELEM VOLT,CURR,STAT", "CHK", "CHK"),
            CASE("voltage source", setSourceFunction(0, e), ":SOUR:FUNC VOLT", ":SOUR:VOLT:MODE FIXED",
                 ":SENS:FUNC \"CURR\"", "CHK", ":SENS:CURR:PROT:RSYN OFF", "CHK", ":SENS:CURR:PROT:RSYN?", "CHK"),
            CASE("read-back: format already set", setSourceReadback(0, true, e)),
            CASE("source auto range", setSourceAutoRange(1, false, e), ":SOUR:CURR:RANG:AUTO OFF", "CHK"),
            CASE("source range", setSourceRange(1, 0.01, e), ":SOUR:CURR:RANG 0.01", "CHK"),
            CASE("level, unchecked", setSourceLevel(0, 2, e), ":SOUR:VOLT:LEV 2"),
            CASE("voltage level", setSourceVoltageLevel(1, e), ":SOUR:VOLT:LEV 1", "CHK"),
            CASE("current level", setSourceCurrentLevel(1e-5, e), ":SOUR:CURR:LEV 1e-05", "CHK"),
            CASE("current limit", setCompliance(0, 0.01, e), ":SENS:CURR:PROT 0.01", "CHK"),
            CASE("voltage limit", setCompliance(1, 10, e), ":SENS:VOLT:PROT 10", "CHK"),
            CASE("measure auto range", setMeasureAutoRange(1, false, e), ":SENS:VOLT:RANG:AUTO OFF", "CHK"),
            CASE("low limit: not this dialect", setMeasureAutoRangeLowLimit(0, e)),
            CASE("measure range", setMeasureRange(1, 2, e), ":SENS:VOLT:RANG 2", "CHK"),
            CASE("NPLC", setNplc(0.1, e), ":SENS:CURR:NPLC 0.1", ":SENS:VOLT:NPLC 0.1", ":SENS:RES:NPLC 0.1", "CHK"),
            CASE("repeating filter", setFilter("rep", 3, e), ":SENS:AVER:TCON REP", ":SENS:AVER:COUN 3", ":SENS:AVER ON",
                 "CHK"),
            CASE("filter off", setFilter("off", 3, e), ":SENS:AVER OFF", "CHK"),
            CASE("auto-zero once", setAutoZero("ONCE", e), ":SYST:AZER ONCE", "CHK"),
            CASE("auto-zero on", setAutoZero("on", e), ":SYST:AZER ON", "CHK"),
            CASE("auto-zero off", setAutoZero("x", e), ":SYST:AZER OFF", "CHK"),
            CASE("front terminals", setTerminal("FRONT", e), ":ROUT:TERM FRON", "CHK"),
            CASE("two-wire", setRemoteSense(false, e), ":SYST:RSEN OFF", "CHK"),
        };
    // Filled through setChannel("smub") in the data row, which turns every channel place into 2.
    // Only the first row sends :FORM:ELEM:SENS. NPLC covers current and voltage only, and filter,
    // auto-zero and terminal rows must send nothing.
    if (model.startsWith(QLatin1Char('B')))
        return {
            // Channel smub: 2 in every channel place.
            CASE("voltage source", setSourceFunction(0, e), ":SOUR2:FUNC:MODE VOLT", ":FORM:ELEM:SENS VOLT,CURR", "CHK",
                 "CHK"),
            CASE("current source", setSourceFunction(1, e), ":SOUR2:FUNC:MODE CURR", "CHK"),
            CASE("read-back: format already set", setSourceReadback(0, true, e)),
            CASE("source auto range", setSourceAutoRange(0, true, e), ":SOUR2:VOLT:RANG:AUTO ON", "CHK"),
            CASE("source range", setSourceRange(0, 2, e), ":SOUR2:VOLT:RANG 2", "CHK"),
            CASE("level, unchecked", setSourceLevel(1, 0.001, e), ":SOUR2:CURR 0.001"),
            CASE("voltage level", setSourceVoltageLevel(1, e), ":SOUR2:VOLT 1", "CHK"),
            CASE("current level", setSourceCurrentLevel(0.0001, e), ":SOUR2:CURR 0.0001", "CHK"),
            CASE("current limit", setCompliance(0, 0.01, e), ":SENS2:CURR:PROT 0.01", "CHK"),
            CASE("voltage limit", setCompliance(1, 2, e), ":SENS2:VOLT:PROT 2", "CHK"),
            CASE("measure auto range", setMeasureAutoRange(0, false, e), ":SENS2:CURR:RANG:AUTO OFF", "CHK"),
            CASE("low limit: not this dialect", setMeasureAutoRangeLowLimit(0, e)),
            CASE("measure range", setMeasureRange(0, 0.1, e), ":SENS2:CURR:RANG 0.1", "CHK"),
            CASE("NPLC", setNplc(2, e), ":SENS2:CURR:NPLC 2", ":SENS2:VOLT:NPLC 2", "CHK"),
            CASE("filter: not this dialect", setFilter("MOV", 4, e)),
            CASE("auto-zero: not this dialect", setAutoZero("ON", e)),
            CASE("terminals: not this dialect", setTerminal("side", e)),
            CASE("four-wire", setRemoteSense(true, e), ":SENS2:REM ON", "CHK"),
        };
    // Reached by any model not matched above; the data row gives the 2636B channel as "b", yet
    // every line expects smub. A filter count of -2 goes out as 1, and a filter type other than
    // MOV becomes the repeating average.
    return {
        // Keithley 2636B on channel smub.
        CASE("current source", setSourceFunction(1, e), "smub.source.func = smub.OUTPUT_DCAMPS", "CHK"),
        CASE("voltage source", setSourceFunction(0, e), "smub.source.func = smub.OUTPUT_DCVOLTS", "CHK"),
        CASE("read-back: not this dialect", setSourceReadback(0, true, e)),
        CASE("source auto range", setSourceAutoRange(1, false, e), "smub.source.autorangei = smub.AUTORANGE_OFF", "CHK"),
        CASE("source range", setSourceRange(0, 20, e), "smub.source.rangev = 20", "CHK"),
        CASE("level, unchecked", setSourceLevel(1, 0.002, e), "smub.source.leveli = 0.002"),
        CASE("voltage level", setSourceVoltageLevel(3, e), "smub.source.levelv = 3", "CHK"),
        CASE("current level", setSourceCurrentLevel(0.001, e), "smub.source.leveli = 0.001", "CHK"),
        CASE("current limit", setCompliance(0, 0.01, e), "smub.source.limiti = 0.01", "CHK"),
        CASE("voltage limit", setCompliance(1, 10, e), "smub.source.limitv = 10", "CHK"),
        CASE("measure auto range, current", setMeasureAutoRange(0, true, e),
             "smub.measure.autorangei = smub.AUTORANGE_ON", "CHK"),
        CASE("measure auto range, voltage", setMeasureAutoRange(1, false, e),
             "smub.measure.autorangev = smub.AUTORANGE_OFF", "CHK"),
        CASE("low limit: not this dialect", setMeasureAutoRangeLowLimit(0, e)),
        CASE("measure range", setMeasureRange(1, 2, e), "smub.measure.rangev = 2", "CHK"),
        CASE("NPLC", setNplc(1, e), "smub.measure.nplc = 1", "CHK"),
        CASE("moving filter", setFilter("MOV", 5, e), "smub.measure.filter.type = smub.FILTER_MOVING_AVG",
             "smub.measure.filter.count = 5", "smub.measure.filter.enable = smub.FILTER_ON", "CHK"),
        CASE("repeating filter", setFilter("x", -2, e), "smub.measure.filter.type = smub.FILTER_REPEAT_AVG",
             "smub.measure.filter.count = 1", "smub.measure.filter.enable = smub.FILTER_ON", "CHK"),
        CASE("filter off", setFilter("OFF", 1, e), "smub.measure.filter.enable = smub.FILTER_OFF", "CHK"),
        // The 2600 series has no AUTOZERO_ON: automatic auto-zero is AUTOZERO_AUTO.
        CASE("auto-zero on", setAutoZero("ON", e), "smub.measure.autozero = smub.AUTOZERO_AUTO", "CHK"),
        CASE("auto-zero once", setAutoZero("once", e), "smub.measure.autozero = smub.AUTOZERO_ONCE", "CHK"),
        CASE("auto-zero off", setAutoZero("OFF", e), "smub.measure.autozero = smub.AUTOZERO_OFF", "CHK"),
        CASE("terminals: not this dialect", setTerminal("REAR", e)),
        CASE("four-wire", setRemoteSense(true, e), "smub.sense = smub.SENSE_REMOTE", "CHK"),
    };
}
#undef CASE

} // namespace

// Qt Test object whose private slots run as test functions, each *_data slot supplying rows for
// the slot of the same name, with init before and cleanup after every test function.
class TestSourceMeterDialects : public QObject
{
    Q_OBJECT

private slots:
    // Fails early if an earlier test or the environment left an owner recorded.
    void init() { QVERIFY(sourceMeterOwner().isEmpty()); }
    // Prints the leftover owner so a test that did not end its connection can be found.
    void cleanup() { QVERIFY2(sourceMeterOwner().isEmpty(), qPrintable(sourceMeterOwner())); }

    // Every setting of a dialect: the lines the instrument received, all
    // taken without an error.
    void settingTranscripts_data()
    {
        // The model chooses both the simulated instrument and the table from casesFor.
        QTest::addColumn<QString>("model");
        // Empty means the default channel and no setChannel call; otherwise the text is passed to
        // setChannel as it stands.
        QTest::addColumn<QString>("channel");
        QTest::newRow("Keithley 2450") << "2450" << "";
        QTest::newRow("Keithley 2400") << "2400" << "";
        // The B table expects channel 2 in every line, so "smub" must select it on this dialect.
        QTest::newRow("Keysight B2912A, channel 2") << "B2912A" << "smub";
        QTest::newRow("Keithley 2636B, channel B") << "2636B" << "b";
    }
    // For each row of the table the lines received since a mark must equal the expanded expected
    // list exactly, so an extra or missing command fails the row.
    void settingTranscripts()
    {
        QFETCH(QString, model);
        QFETCH(QString, channel);
        SmuSim sim(model);
        QVERIFY2(sim.start(), qPrintable(sim.process->errorString()));
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        // On failure the driver's lastError explains why the connection was refused.
        QVERIFY2(sim.connectDriver(driver), qPrintable(driver.lastError()));
        if (!channel.isEmpty())
            QVERIFY(driver.setChannel(channel));
        for (const SettingCase &c : casesFor(model)) {
            // Count of lines received so far; receivedSince(mark) then yields only this row's
            // lines.
            const int mark = int(sim.receivedThrough(driver).size());
            // A sentinel rather than an empty string, so the later compare proves that a
            // successful setter wrote nothing into the error.
            QString error = QStringLiteral("untouched");
            QVERIFY2(c.run(driver, &error), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), error)));
            QCOMPARE(error, QStringLiteral("untouched"));
            QStringList expected = c.lines;
            // The anchored pattern replaces only whole "CHK" entries, never a command that merely
            // contains those letters.
            expected.replaceInStrings(QRegularExpression(QStringLiteral("^CHK$")), checkLine(model));
            // The check of a setting that reads no answer is the last line.
            QVERIFY(sim.process->waitForReceived(mark + expected.size(), 3000));
            QCOMPARE(sim.receivedSince(mark), expected);
        }
        // After the whole table the driver log must hold nothing at level 1.
        QVERIFY(log.texts(1).isEmpty());
        // No setting row turns the output on; the channel number is 1 for the default and 2 when a
        // channel was chosen.
        QVERIFY(!sim.outputOn(channel.isEmpty() ? 1 : 2));
        driver.disconnectDevice();
    }

    // Shows that the raw AUTOZERO_ON command is refused by the simulated 2600 while
    // setAutoZero("on") is accepted, and reads back which mode the instrument holds.
    void autoZeroOnTheSeries2600()
    {
        // The 2600 refuses AUTOZERO_ON (no such constant): "ON" selects the
        // automatic auto-zero the manual defines, and the instrument takes it.
        SmuSim sim(QStringLiteral("2611B"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        // sendCommand returns true here even though the instrument will reject the line; the
        // rejection only appears in the error queue.
        QVERIFY(driver.sendCommand(QStringLiteral("smua.measure.autozero = smua.AUTOZERO_ON")));
        QString error;
        // checkErrorQueue returns false when an entry is queued and puts its text into error.
        QVERIFY(!driver.checkErrorQueue(&error));
        QVERIFY2(error.contains(QLatin1String("-2.86000e+02")), qPrintable(error));
        QVERIFY(driver.setAutoZero(QStringLiteral("on"), &error));
        QString reply;
        QVERIFY(driver.query(QStringLiteral("print(smua.measure.autozero)"), &reply));
        QCOMPARE(reply, QStringLiteral("2.00000e+00"));   // AUTOZERO_AUTO
        driver.disconnectDevice();
    }

    // Checks that voltage values beyond 20 V in magnitude are refused before anything is sent,
    // that exactly 20 V and large currents are sent, and that an instrument refusal keeps the last
    // accepted compliance.
    void safetyLimit()
    {
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        // Sets a known accepted current limit, 0.01, which the refused limit at the end must leave
        // in place.
        QVERIFY(driver.setCompliance(0, 0.01));
        const int mark = sim.received().size();
        // Each entry pairs a call with the exact refusal text; the negative level -20.5 shows the
        // limit applies to magnitude.
        const QList<QPair<std::function<bool(QString *)>, QString>> refused = {
            {[&](QString *e) { return driver.setSourceLevel(0, 20.0001, e); },
             "Sweep voltage exceeds 20 V safety limit: 20.0001 V"},
            {[&](QString *e) { return driver.setSourceVoltageLevel(-20.5, e); },
             "Voltage level exceeds 20 V safety limit: -20.5 V"},
            {[&](QString *e) { return driver.setCompliance(1, 21, e); },
             "Voltage compliance exceeds 20 V safety limit: 21 V"},
            {[&](QString *e) { return driver.setMeasureRange(1, 21, e); },
             "Measure voltage range exceeds 20 V safety limit: 21 V"},
            {[&](QString *e) { return driver.setSourceRange(0, 200, e); },
             "Source voltage range exceeds 20 V safety limit: 200 V"},
        };
        for (const auto &[run, text] : refused) {
            QString error;
            // Each call must return false and give the exact text both through the pointer and in
            // lastError.
            QVERIFY(!run(&error));
            QCOMPARE(error, text);
            QCOMPARE(driver.lastError(), text);
        }
        // Nothing of it reached the instrument.
        QString reply;
        // *OPC? is a marker: if it is the only line since mark, none of the refused calls reached
        // the instrument.
        QVERIFY(driver.query(QStringLiteral("*OPC?"), &reply));
        QCOMPARE(sim.receivedSince(mark), QStringList{"*OPC?"});
        // Exactly 20 V goes out; currents are not limited (the instrument
        // itself refuses 25 A, and an unchecked level does not ask).
        QVERIFY(driver.setSourceLevel(0, 20.0));
        // Mode 1 is a current level, so 25 is not checked against the 20 V limit and is sent.
        QVERIFY(driver.setSourceLevel(1, 25.0));
        // Waits for three lines: *OPC? plus the two levels; comparing from mark + 1 skips *OPC?.
        QVERIFY(sim.process->waitForReceived(mark + 3));
        QCOMPARE(sim.receivedSince(mark + 1), (QStringList{":SOUR:VOLT 20", ":SOUR:CURR 25"}));
        // The last level sent was a current, and the recorded source mode follows it to 1.
        QCOMPARE(driver.sourceMode(), 1);
        // A current limit above the voltage limit's 20 V is sent; the 2450
        // refuses 21 A, and the accepted limit stays the one before.
        QString error;
        // A current limit of 21 passes the driver because the 20 V check applies to voltage
        // values; the error then comes from the instrument, a -222 entry.
        QVERIFY(!driver.setCompliance(0, 21, &error));
        QVERIFY2(error.startsWith(QLatin1String("-222,")), qPrintable(error));
        // Both the value and its valid flag still hold the 0.01 accepted earlier.
        QCOMPARE(driver.lastCompliance(), 0.01);
        QVERIFY(driver.lastComplianceValid());
        driver.disconnectDevice();
    }

    // A resistor of 500 ohm driven by each dialect; the fast and the full
    // reading against it.
    void readings_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("fastStatus");
        QTest::addColumn<QString>("fullStatus");
        QTest::addColumn<QStringList>("fastLines");
        QTest::newRow("2450, voltage source") << "2450" << "" << 0 << 1.5 << 0.01 << "OK (FAST SCPI2450 READ?)"
                                              << "OK (FAST SCPI2450 READ?)"
                                              << QStringList{":READ? \"defbuffer1\", SOUR, READ"};
        QTest::newRow("2450, current source") << "2450" << "" << 1 << 0.002 << 5.0 << "OK (FAST SCPI2450 READ?)"
                                              << "OK (FAST SCPI2450 READ?)"
                                              << QStringList{":READ? \"defbuffer1\", SOUR, READ"};
        // The 2400 fast read asks :OUTP? before :READ?, and its full read reports a status without
        // FAST.
        QTest::newRow("2400, current source") << "2400" << "" << 1 << 0.003 << 10.0 << "OK (FAST SCPI2400 READ?)"
                                              << "OK (SCPI2400 READ?)" << QStringList{":OUTP?", ":READ?"};
        // On this dialect the fast read sends the output auto settings and an error check before
        // one voltage and one current measurement on channel 2.
        QTest::newRow("B2912A, channel 2") << "B2912A" << "smub" << 0 << 1.5 << 0.01 << "OK (FAST B2900 CH2 MEAS?)"
                                           << "OK (FAST B2900 CH2 MEAS?)"
                                           << QStringList{":OUTP2:ON:AUTO OFF", ":OUTP2:OFF:AUTO OFF", "SYST:ERR?",
                                                          ":MEAS:VOLT? (@2)", ":MEAS:CURR? (@2)"};
        QTest::newRow("2611B") << "2611B" << "" << 0 << 1.5 << 0.01 << "OK (FAST TSP SMUA VI)" << "OK (TSP SMUA VI)"
                               << QStringList{"print(smua.measure.v(), smua.measure.i())"};
        QTest::newRow("2636B, channel B, current source") << "2636B" << "smub" << 1 << 0.002 << 5.0
                                                           << "OK (FAST TSP SMUB VI)" << "OK (TSP SMUB VI)"
                                                           << QStringList{"print(smub.measure.v(), smub.measure.i())"};
    }
    // Sets up the source against a 500 ohm load, then checks the fast read's values, lines and
    // status, the full read's settings, and a confirmed output off at the end.
    void readings()
    {
        QFETCH(QString, model);
        QFETCH(QString, channel);
        QFETCH(int, mode);
        QFETCH(double, level);
        QFETCH(double, limit);
        QFETCH(QString, fastStatus);
        QFETCH(QString, fullStatus);
        QFETCH(QStringList, fastLines);
        // The simulated device under test is a 500 ohm resistor, which fixes the expected voltage
        // and current.
        SmuSim sim(model, {}, {QStringLiteral("dut=resistor:500")});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        if (!channel.isEmpty())
            QVERIFY(driver.setChannel(channel));
        // Channel number for endsWithOutputOff, such as 2 for smub.
        const int n = driver.channelNumber().toInt();
        QString error;
        // The && chain stops at the first failing setter, so error holds that setter's text.
        QVERIFY2(driver.setSourceFunction(mode, &error) && driver.setMeasureAutoRange(mode, true, &error)
                     && driver.setCompliance(mode, limit, &error) && driver.setSourceLevel(mode, level, &error)
                     && driver.setOutputEnabled(true, &error),
                 qPrintable(error));
        // Ohm's law on the 500 ohm load: a 1.5 V source gives 1.5 V and 0.003 A; a 0.002 A source
        // gives 1 V and 0.002 A.
        const double volts = mode == 0 ? level : level * 500;
        const double amps = mode == 0 ? level / 500 : level;

        // Lines before mark come from setup, so only the fast read's lines are compared.
        int mark = sim.received().size();
        error.clear();
        SourceMeterReading r = driver.readFast(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(sim.receivedSince(mark), fastLines);
        QCOMPARE(r.status, fastStatus);
        QVERIFY(r.timestamp.isValid());
        QVERIFY(qFuzzyCompare(r.voltage, volts));
        QVERIFY(qFuzzyCompare(r.current, amps));
        // The fast read fills the read and measure copies with the same pair as voltage and
        // current.
        QCOMPARE(r.readVoltage, r.voltage);
        QCOMPARE(r.measVoltage, r.voltage);
        QCOMPARE(r.readCurrent, r.current);
        QCOMPARE(r.measCurrent, r.current);
        // Resistance is derived from the pair; a tolerance of 1e-3 ohm absorbs rounding of the
        // values.
        QVERIFY(qAbs(r.resistance - 500) < 1e-3);
        // The sourced quantity equals the measured one for the mode in use, voltage in mode 0 and
        // current in mode 1.
        QCOMPARE(mode == 0 ? r.sourceVoltage : r.sourceCurrent, mode == 0 ? r.voltage : r.current);

        r = driver.readFull(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(r.status, fullStatus);
        QVERIFY(qFuzzyCompare(r.voltage, volts));
        // The TSP full read sends only the voltage-current pair, so neither output state nor
        // settings are marked valid.
        if (SmuSim::protocolOf(model) == TSP2600) {
            // The full read of the 2600 is the voltage-current pair only.
            QVERIFY(!r.outputStateValid);
            QVERIFY(!r.settingsValid);
        } else {
            QVERIFY(r.outputStateValid);
            QVERIFY(r.outputOn);
            QVERIFY(r.settingsValid);
            QCOMPARE(r.compliance, limit);
            QVERIFY(r.measureAutoRange);
            QVERIFY(r.sourceRange > 0);
            // The B2900 row is left out of the source level compare; its other settings are still
            // checked above.
            if (SmuSim::protocolOf(model) != SCPI_KEYSIGHT_B2900)
                QCOMPARE(mode == 0 ? r.sourceVoltage : r.sourceCurrent, level);
        }
        // Turns the output off and requires the confirmed state, then checks that the simulator's
        // last output state on channel n is off.
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff(n));
        driver.disconnectDevice();
    }

    // A reading the instrument could not make (beyond its range) is no
    // reading: the 2450's measure fallback, the B2900 and the 2600 refuse it
    // instead of handing 9.9e37 on.
    void overflowIsNoReading_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("error");
        QTest::newRow("2450") << "2450" << ":MEAS:CURR?: 返回溢出/无效值 [9.9e+37]";
        QTest::newRow("B2901A") << "B2901A" << "Keysight B2900 MEAS overflow: VOLT=+1.000000E+00, CURR=+9.900000E+37";
        QTest::newRow("2611B") << "2611B" << "2600 TSP fast voltage/current read failed: overflow [1.00000e+00\t9.91000e+37]";
    }
    // A fixed 1e-6 A current range with 1 V sourced puts the reading beyond the range, so each
    // dialect must return an error and an empty reading.
    void overflowIsNoReading()
    {
        QFETCH(QString, model);
        QFETCH(QString, error);
        SmuSim sim(model);
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        QString text;
        QVERIFY2(driver.setSourceFunction(0, &text) && driver.setCompliance(0, 0.1, &text)
                     && driver.setMeasureAutoRange(0, false, &text) && driver.setMeasureRange(0, 1e-6, &text)
                     && driver.setSourceLevel(0, 1, &text) && driver.setOutputEnabled(true, &text),
                 qPrintable(text));
        const SourceMeterReading r = driver.readFast(&text);
        QCOMPARE(text, error);
        // An empty status and zero current mark the reading as not made, rather than carrying the
        // overflow value.
        QVERIFY(r.status.isEmpty());
        QCOMPARE(r.current, 0.0);
        // The same text is left in lastError, so callers that ignore the pointer still see the
        // cause.
        QCOMPARE(driver.lastError(), error);
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    // Sets up one overflowing buffer reading, then expects the fast read to succeed through
    // :MEAS:CURR? and :SOUR:VOLT? with a MODE-SAFE status.
    void keithley2450MeasureFallback()
    {
        // The buffer reading overflows once: it is logged, and the measure
        // queries give the pair.
        SmuSim sim(QStringLiteral("2450"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(driver.setSourceFunction(0) && driver.setCompliance(0, 0.1) && driver.setSourceLevel(0, 2)
                && driver.setOutputEnabled(true, nullptr));
        // The control command makes only the next reading overflow; the reply must start with OK
        // or the setup did not take.
        QVERIFY(sim.process->control(QStringLiteral("set overflow-next=1")).startsWith(QLatin1String("OK")));
        const int mark = sim.received().size();
        QString error;
        const SourceMeterReading r = driver.readFast(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(r.status, QStringLiteral("OK (FAST SCPI2450 MODE-SAFE MEAS?)"));
        QCOMPARE(r.voltage, 2.0);
        QCOMPARE(r.current, 0.002);
        // The buffer query is sent once, then the two fallback queries give the pair; a second
        // buffer query would break this list.
        QCOMPARE(sim.receivedSince(mark),
                 (QStringList{":READ? \"defbuffer1\", SOUR, READ", ":MEAS:CURR?", ":SOUR:VOLT?"}));
        // The failed buffer query is logged at level 1 with the raw pair it returned.
        QVERIFY(log.contains(1, QStringLiteral("可选查询失败: :READ? \"defbuffer1\", SOUR, READ -> 返回溢出/无效值 "
                                               "[2.000000E+00,9.900000E+37]")));
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    // The output is never enabled, so the full read must skip :READ? yet still return the settings
    // with zero measured values.
    void keithley2400FullReadOutputOff()
    {
        // No :READ? with the output off (the instrument would not answer it);
        // the settings are read, and count as read even when one query fails.
        SmuSim sim(QStringLiteral("2400"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(driver.setSourceFunction(0) && driver.setCompliance(0, 0.02) && driver.setSourceVoltageLevel(1.25));
        int mark = sim.received().size();
        QString error;
        SourceMeterReading r = driver.readFull(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The output state first, then source level, source range auto flag and range, measure
        // range auto flag and range, and the current limit; no :READ?.
        QCOMPARE(sim.receivedSince(mark), (QStringList{":OUTP?", ":SOUR:VOLT?", ":SOUR:VOLT:RANG:AUTO?", ":SOUR:VOLT:RANG?",
                                                      ":SENS:CURR:RANG:AUTO?", ":SENS:CURR:RANG?", ":SENS:CURR:PROT?"}));
        QCOMPARE(r.status, QStringLiteral("OK (SCPI2400 OUTPUT OFF)"));
        QVERIFY(r.outputStateValid);
        QVERIFY(!r.outputOn);
        QVERIFY(r.settingsValid);
        QCOMPARE(r.sourceVoltage, 1.25);
        QCOMPARE(r.compliance, 0.02);
        // With the output off no measurement is made, so voltage and current stay 0.
        QCOMPARE(r.voltage, 0.0);
        QCOMPARE(r.current, 0.0);

        // Makes the simulator leave :SOUR:VOLT:RANG? unanswered, so the next full read sees one
        // setting query fail.
        QVERIFY(sim.process->addFault(QStringLiteral("silence@1 :SOUR:VOLT:RANG?")));
        r = driver.readFull(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The settings still count as valid and the other values, such as the 0.02 limit, are
        // still read.
        QVERIFY(r.settingsValid);
        QCOMPARE(r.compliance, 0.02);
        // The failed query appears in the level 1 log with its command.
        QVERIFY(!log.texts(1).filter(QStringLiteral("可选查询失败: :SOUR:VOLT:RANG? -> ")).isEmpty());
        driver.disconnectDevice();
    }

    // A fast read with the output off: a 2400 would answer no :READ? and
    // queue +803. The output state is asked first and the reason given at
    // once; a :READ? that does go unanswered is followed by the
    // instrument's own reason from its error queue.
    void keithley2400ReadWithTheOutputOff()
    {
        SmuSim sim(QStringLiteral("2400"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(driver.setSourceFunction(0) && driver.setSourceVoltageLevel(1.0));
        const int mark = sim.received().size();
        QElapsedTimer clock;
        clock.start();
        QString error;
        const SourceMeterReading r = driver.readFast(&error);
        // Under a second, because the decision comes from the :OUTP? answer without waiting for a
        // :READ? timeout.
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(error, QStringLiteral("2400 输出未开启，无法读取测量值（输出关闭时仪器不响应 :READ?）"));
        QVERIFY(r.status.isEmpty());
        // Only the output state was asked; no :READ? went out.
        QCOMPARE(sim.receivedSince(mark), QStringList{":OUTP?"});

        double volts = 0;
        double amps = 0;
        // read2400WithRetry has no output check of its own, so it sends :READ?, gets no answer and
        // fails.
        QVERIFY(!driver.read2400WithRetry(0, &volts, &amps, &error));
        QVERIFY2(error.startsWith(QStringLiteral(":READ?: 读取失败或超时")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("仪器报告: 803,\"Not permitted with OUTPUT off\"")), qPrintable(error));
        // An unanswered :READ? leaves the connection open.
        QVERIFY(driver.isConnected());
        QVERIFY(driver.checkErrorQueue(&error));   // the reason was taken off the queue
        driver.disconnectDevice();
    }

    // Marks the next reading as in compliance once; the fast read waits about 150 ms, reads again
    // and keeps the clean second reading.
    void keithley2400TransientRetry()
    {
        // A reading with the compliance bit once: after 150 ms the
        // instrument is read again, and the clean second reading counts.
        SmuSim sim(QStringLiteral("2400"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(driver.setSourceFunction(0) && driver.setCompliance(0, 0.01) && driver.setSourceLevel(0, 1)
                && driver.setOutputEnabled(true, nullptr));
        // Sets status value 8 on the next reading only; the reply must start with OK.
        QVERIFY(sim.process->control(QStringLiteral("set status-next=8")).startsWith(QLatin1String("OK")));
        const int mark = sim.received().size();
        QString error;
        const SourceMeterReading r = driver.readFast(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(r.status, QStringLiteral("OK (FAST SCPI2400 READ?)"));
        // 1 V at the 0.01 limit gives 0.001 A on the simulator's default load, from the second
        // reading.
        QCOMPARE(r.current, 0.001);
        // One :OUTP? and two :READ?, the second being the retry.
        QCOMPARE(sim.receivedSince(mark), (QStringList{":OUTP?", ":READ?", ":READ?"}));
        QVERIFY(log.contains(1, QStringLiteral("[SCPI2400_TRANSIENT_RETRY] 首次读值出现瞬态超量程/保护状态，150 ms 后复测: "
                                               "SCPI2400_COMPLIANCE: 2400 已进入 compliance/限流限压状态")));
        // Nothing at level 2, so the retry did not trip the protection.
        QVERIFY(log.texts(2).isEmpty());
        QList<double> reads;
        // Collects the simulator's receive times of :READ? to measure the gap between the last
        // two.
        for (const SimProcess::LogEntry &e : sim.process->log()) {
            if (e.direction == '<' && e.text == ":READ?")
                reads << e.time;
        }
        // The gap must be at least 0.149 s, allowing for timing rounding around the 150 ms wait.
        QVERIFY(reads.size() >= 2 && reads.last() - reads.at(reads.size() - 2) >= 0.149);
        // The output stays on after a clean retry, before the test turns it off.
        QVERIFY(sim.outputOn());
        QCOMPARE(confirmSourceMeterOutputOff(&driver).state, int(SourceMeterOutputOffResult::OutputOffConfirmed));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    // Readings the 2400 check refuses: each switches the output off and
    // clears the status.
    void keithley2400Trips_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("commands");   // sent as they are, after the source is set
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("limit");
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("reads");
        QTest::addColumn<QString>("error");
        // 5 V across 1000 ohm is 5 mA, above the 1 mA limit on both tries, so two reads and a
        // trip.
        QTest::newRow("compliance twice") << "resistor:1000" << QStringList{} << 0 << 0.001 << 5.0 << 2
                                          << "SCPI2400_COMPLIANCE: 2400 已进入 compliance/限流限压状态";
        // Over-voltage protection (20 V) below the compliance (21 V): no second try.
        QTest::newRow("over-voltage at once") << "resistor:1000"
                                              << QStringList{":SENS:VOLT:PROT 21", ":SOUR:VOLT:PROT 20"} << 1 << 0.0
                                              << 0.05 << 1 << "2400 过压保护";
        // 1.03 V across 1 ohm gives 1.03 A, above the 1 A check, on both reads.
        QTest::newRow("above 1 A") << "resistor:1" << QStringList{} << 0 << 1.05 << 1.03 << 2
                                   << "SCPI2400_OVERFLOW: 2400 电流读数超过 1A 量级，疑似满量程/overflow";
        // A fixed 1 mA range with 5 mA flowing gives an overflowing reading; all failed checks are
        // joined in a fixed order into one message.
        QTest::newRow("several problems, in order")
            << "resistor:1000" << QStringList{":SENS:CURR:RANG:AUTO OFF", ":SENS:CURR:RANG 0.001"} << 0 << 0.01 << 5.0 << 2
            << QStringLiteral("SCPI2400_OVERFLOW: 源表返回非有限或 overflow 读数；SCPI2400_OVERFLOW: 2400 状态字提示测量超量程；"
                              "SCPI2400_OVERFLOW: 2400 电流读数超过 1A 量级，疑似满量程/overflow；"
                              "SCPI2400_COMPLIANCE: 实测电流 9.9e+37 超过设定保护值 0.01");
    }
    // Runs each trip row and requires the error text, the read and retry counts, the level 2 trip
    // log, and the output off and *CLS sent after the last read.
    void keithley2400Trips()
    {
        QFETCH(QString, device);
        QFETCH(QStringList, commands);
        QFETCH(int, mode);
        QFETCH(double, limit);
        QFETCH(double, level);
        QFETCH(int, reads);
        QFETCH(QString, error);
        SmuSim sim(QStringLiteral("2400"), {}, {QStringLiteral("dut=") + device});
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        QVERIFY(driver.setSourceFunction(mode));
        // A limit of 0 in the data means no compliance is set through the driver.
        if (limit > 0)
            QVERIFY(driver.setCompliance(mode, limit));
        for (const QString &c : commands)
            QVERIFY(driver.sendCommand(c) && driver.checkErrorQueue());
        QVERIFY(driver.setSourceLevel(mode, level) && driver.setOutputEnabled(true, nullptr));
        const int mark = sim.received().size();
        QString text;
        const SourceMeterReading r = driver.readFast(&text);
        QCOMPARE(text, error);
        QVERIFY(r.status.isEmpty());
        QCOMPARE(driver.lastError().isEmpty(), false);
        // Two reads mean one retry happened; one read means the trip came at once.
        QCOMPARE(sim.receivedSince(mark).count(QStringLiteral(":READ?")), reads);
        // One retry log line per extra read, so reads - 1.
        QCOMPARE(log.texts(1).filter(QStringLiteral("[SCPI2400_TRANSIENT_RETRY]")).size(), reads - 1);
        QVERIFY(log.contains(2, QStringLiteral("[SCPI2400_PROTECTION_TRIP] %1").arg(error)));
        // The output off (confirmed by read-back) and the status cleared.
        const QStringList after = sim.receivedSince(mark);
        // :OUTP OFF must come after the last :READ?, so the output is switched off in response to
        // the reading.
        QVERIFY(after.indexOf(QStringLiteral(":OUTP OFF")) > after.lastIndexOf(QStringLiteral(":READ?")));
        // *CLS comes after the output is off, clearing the status last.
        QVERIFY(after.lastIndexOf(QStringLiteral("*CLS")) > after.indexOf(QStringLiteral(":OUTP OFF")));
        QVERIFY(sim.endsWithOutputOff());
        driver.disconnectDevice();
    }

    // Calls check2400Reading directly: no limit known accepts anything, a reading above the
    // accepted limit fails with its text, and a status bit or non-finite value adds its own
    // message.
    void keithley2400ComplianceCheck()
    {
        // The measured quantity against the limit the instrument took.
        SmuSim sim(QStringLiteral("2400"));
        QVERIFY(sim.start());
        SourceMeterOperation driver(Owner);
        DriverLog log(&driver);
        QVERIFY(sim.connectDriver(driver));
        QString message;
        // Before any compliance is set, 0.0103 A is accepted.
        QVERIFY(driver.check2400Reading(0, 1, 0.0103, 0, false, &message, false));   // no limit known yet
        QVERIFY(driver.setCompliance(0, 0.01));
        // With 0.01 accepted, 0.0103 A is refused.
        QVERIFY(!driver.check2400Reading(0, 1, 0.0103, 0, false, &message, false));
        QCOMPARE(message, QStringLiteral("SCPI2400_COMPLIANCE: 实测电流 0.0103 超过设定保护值 0.01"));
        // 0.0102 A with the fifth argument true is accepted.
        QVERIFY(driver.check2400Reading(0, 1, 0.0102, 0, true, &message, false));
        // A refused limit leaves the accepted one.
        QString error;
        // The instrument refuses 5 A with a -222 entry, so the check keeps using 0.01.
        QVERIFY(!driver.setCompliance(0, 5, &error));
        QVERIFY2(error.startsWith(QLatin1String("-222,")), qPrintable(error));
        QCOMPARE(driver.lastCompliance(), 0.01);
        QVERIFY(driver.setCompliance(1, 10));
        // With the last argument true the failure also sets lastError and logs a level 2 trip, as
        // the next two lines require.
        QVERIFY(!driver.check2400Reading(1, 10.3, 0.001, 0, false, &message, true));
        QCOMPARE(message, QStringLiteral("SCPI2400_COMPLIANCE: 实测电压 10.3 超过设定保护值 10"));
        QCOMPARE(driver.lastError(), message);
        QVERIFY(log.contains(2, QStringLiteral("[SCPI2400_PROTECTION_TRIP] ") + message));
        // Status bit 16 (range compliance) and a non-finite reading.
        QVERIFY(!driver.check2400Reading(1, qInf(), 0.001, 65536, true, &message, false));
        QCOMPARE(message, QStringLiteral("SCPI2400_OVERFLOW: 源表返回非有限或 overflow 读数；"
                                         "SCPI2400_COMPLIANCE: 2400 已进入 range compliance 状态；"
                                         "SCPI2400_COMPLIANCE: 实测电压 inf 超过设定保护值 10"));
        driver.disconnectDevice();
    }
};

ORV_TEST_GUILESS_MAIN(TestSourceMeterDialects)
#include "tst_sourcemeterdialects.moc"
