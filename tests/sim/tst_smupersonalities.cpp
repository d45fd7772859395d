// The simulated source meters' command interpreters, line in, lines out:
// identities, error queues, *CLS/*RST, output switching per channel, and the
// refusal of what the instruments' manuals do not define.

#include "sim/DeviceUnderTest.h"
#include "sim/ScpiParser.h"
#include "sim/SimKeithley2600.h"
#include "sim/SimScpiSourceMeters.h"
#include "sim/SmuPersonality.h"
#include "tests/support/TestMain.h"

#include <QStringList>
#include <QTest>

#include <cmath>

using namespace simsmu;

namespace {

// Sends one line and collects every reply line the personality returns, in order. An empty list
// means the line produced no output. The tests rely on this silence for commands and for refused
// lines.
QStringList ask(SmuPersonality &smu, const char *line)
{
    QStringList out;
    for (const std::string &reply : smu.handleLine(line))
        out << QString::fromStdString(reply);
    return out;
}

// Returns the single reply. For any other count it returns a marker such as "<0 replies>" or "<2
// replies>", so a failed QCOMPARE shows how many lines came back.
QString one(SmuPersonality &smu, const char *line)
{
    const QStringList replies = ask(smu, line);
    return replies.size() == 1 ? replies.front() : QStringLiteral("<%1 replies>").arg(replies.size());
}

// The code of the oldest error-queue entry, read with the dialect's own query.
int nextErrorCode(SmuPersonality &smu)
{
    if (dynamic_cast<SimKeithley2600 *>(&smu)) {
        const QString line = one(smu, "code, message = errorqueue.next(); print(code, message)");
        return qRound(line.section(QLatin1Char('\t'), 0, 0).toDouble());
    }
    // SCPI entries have the form code,"message", so the text before the first comma is the code.
    // toInt accepts the B2900's "+0" as 0.
    return one(smu, ":SYST:ERR?").section(QLatin1Char(','), 0, 0).toInt();
}

// Returns a null pointer for model names the factory does not know; unknownModelsAndSerials checks
// this.
std::unique_ptr<SmuPersonality> make(const QString &model)
{
    return createSmuPersonality(model.toStdString());
}

} // namespace

// Every slot creates fresh personalities in-process through make. Each row therefore starts from
// the defaults with an empty error queue, and nothing here goes through a driver or port.
class TestSmuPersonalities : public QObject
{
    Q_OBJECT

private slots:
    void identification_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("channels");
        // The last column is channelCount. The B2912 and the 2636B and 2614B report two channels;
        // the other models report one.
        QTest::newRow("2450") << "2450" << "*IDN?" << "KEITHLEY INSTRUMENTS INC.,MODEL 2450,04400001,1.7.12b" << 1;
        // Real 2400s send no blank after the commas.
        QTest::newRow("2400") << "Keithley 2400" << "*idn?"
                              << "KEITHLEY INSTRUMENTS INC.,MODEL 2400,1248014,C30   Mar 17 2006 09:29:29/A02  /K/J" << 1;
        QTest::newRow("B2901A") << "B2901A" << "*IDN?" << "Keysight Technologies,B2901A,MY51140001,3.4.2011.5100" << 1;
        // A model name without its final letter still gets the lettered model in its identity
        // string.
        QTest::newRow("B2912 without letter") << "Keysight B2912" << "*IDN?"
                                              << "Keysight Technologies,B2912A,MY51140001,3.4.2011.5100" << 2;
        // TSP print separates values with a tab.
        QTest::newRow("2636B") << "2636B" << "print(localnode.model, localnode.serialno)" << "2636B\t4120001" << 2;
        QTest::newRow("2614B") << "2614B" << "print(localnode.model)" << "2614B" << 2;
        QTest::newRow("2611B") << "2611B" << "print(localnode.model, localnode.serialno)" << "2611B\t4120001" << 1;
        // The 2611 also answers the common *IDN?, here with a blank after each comma, unlike the
        // 2400.
        QTest::newRow("2611 *IDN?") << "2611" << "*IDN?" << "Keithley Instruments Inc., Model 2611, 4120001, 3.2.2" << 1;
    }
    void identification()
    {
        QFETCH(QString, model);
        QFETCH(QString, query);
        QFETCH(QString, reply);
        QFETCH(int, channels);
        auto smu = make(model);
        QVERIFY(smu);
        QCOMPARE(smu->channelCount(), channels);
        // The 2400 row sends the query in lower case, so this also checks that common commands
        // ignore case.
        QCOMPARE(ask(*smu, query.toUtf8().constData()), QStringList{reply});
    }

    void unknownModelsAndSerials()
    {
        // Names outside the known set yield no personality, and so does the empty string.
        QVERIFY(!make("2410"));
        QVERIFY(!make("B2910"));
        QVERIFY(!make("2635B"));
        QVERIFY(!make(""));
        // The optional second argument sets the serial number, which appears as the third
        // comma-separated field of *IDN?.
        auto smu = createSmuPersonality("2450", "12345678");
        QCOMPARE(one(*smu, "*IDN?").section(QLatin1Char(','), 2, 2), QStringLiteral("12345678"));
    }

    void terminators()
    {
        auto k2400 = make("2400");
        // The 2400 ends lines with CR in both directions. The loop below shows that the other
        // families use LF.
        QCOMPARE(k2400->inputTerminator(), '\r');
        QCOMPARE(QString::fromStdString(k2400->outputTerminator()), QStringLiteral("\r"));
        // A stray LF of a CR LF sender counts as white space.
        QCOMPARE(ask(*k2400, "\n*IDN?").size(), 1);
        for (const char *model : {"2450", "B2912A", "2636B"}) {
            auto smu = make(model);
            QCOMPARE(smu->inputTerminator(), '\n');
            QCOMPARE(QString::fromStdString(smu->outputTerminator()), QStringLiteral("\n"));
        }
    }

    void emptyQueueAnswers_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("reply");
        // Each family words the empty queue differently. The 2450 adds ';'-separated fields inside
        // the quotes, and the B2900 puts a sign on the zero.
        QTest::newRow("2450") << "2450" << "0,\"No error;0;0 0\"";
        QTest::newRow("2400") << "2400" << "0,\"No error\"";
        QTest::newRow("B2900") << "B2902A" << "+0,\"No error\"";
    }
    void emptyQueueAnswers()
    {
        QFETCH(QString, model);
        QFETCH(QString, reply);
        auto smu = make(model);
        // The short form, the long form with NEXT and a lower-case count query must all agree. On
        // a fresh unit the count is 0.
        QCOMPARE(ask(*smu, "SYST:ERR?"), QStringList{reply});
        QCOMPARE(ask(*smu, ":SYSTem:ERRor:NEXT?"), QStringList{reply});
        QCOMPARE(ask(*smu, ":syst:err:coun?"), QStringList{"0"});
    }

    void errorEntries_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("entry");
        QTest::newRow("2450") << "2450" << "-113,\"Undefined header;1;";
        QTest::newRow("2400") << "2400" << "-113,\"Undefined header\"";
        QTest::newRow("B2900") << "B2901A" << "-113,\"Undefined header\"";
    }
    void errorEntries()
    {
        QFETCH(QString, model);
        QFETCH(QString, entry);
        auto smu = make(model);
        // An undefined header produces no reply line. The refusal appears only as a queue entry.
        QVERIFY(ask(*smu, ":FOO:BAR 1").isEmpty());
        const QString got = one(*smu, "SYST:ERR?");
        // startsWith is used because the 2450 entry continues after "1;" with fields this test
        // does not pin down.
        QVERIFY2(got.startsWith(entry), qPrintable(got));
        // Reading removes the entry.
        QVERIFY(one(*smu, "SYST:ERR?").contains(QLatin1String("No error")));
    }

    // Each line leaves exactly one error code in the queue (0: none).
    void scpiRefusals_data()
    {
        // The codes follow the SCPI standard: -113 undefined header, -114 header suffix out of
        // range, -224 illegal parameter value, -104 data type error, -109 missing parameter, -108
        // parameter not allowed, -102 syntax error, -222 data out of range. A code of 0 means the
        // line was accepted.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("code");
        QTest::newRow("unknown header") << "2450" << ":SOUR:BLAH 1" << -113;
        // OUTPU is neither the short form OUTP nor the long form OUTPut, and only those two are
        // accepted.
        QTest::newRow("intermediate header form") << "2450" << ":OUTPU ON" << -113;
        QTest::newRow("query of a command-only header") << "2450" << "*CLS?" << -113;
        QTest::newRow("unknown common command") << "2400" << "*XYZ" << -113;
        QTest::newRow("2450 has no :SYST:RSEN") << "2450" << ":SYST:RSEN ON" << -113;
        QTest::newRow("2450 has no 2400 data format") << "2450" << ":FORM:ELEM VOLT,CURR" << -113;
        QTest::newRow("2400 has no auto output-on") << "2400" << ":OUTP:ON:AUTO OFF" << -113;
        QTest::newRow("B2900 has no *LANG") << "B2912A" << "*LANG?" << -113;
        QTest::newRow("B2900 has no :SYST:RSEN") << "B2912A" << ":SYST:RSEN ON" << -113;
        // A channel number past channelCount gives -114. A suffix on a node that takes none is
        // -113, as the SYST2 row shows.
        QTest::newRow("suffix on a one-channel unit") << "2450" << ":OUTP2 ON" << -114;
        QTest::newRow("third channel of a B2912") << "B2912A" << ":OUTP3?" << -114;
        QTest::newRow("second channel of a B2901") << "B2901A" << ":OUTP2:ON:AUTO OFF" << -114;
        QTest::newRow("suffix where none is allowed") << "2400" << ":SYST2:ERR?" << -113;
        QTest::newRow("keyword not allowed") << "2400" << ":OUTP MAYBE" << -224;
        QTest::newRow("illegal data element") << "2400" << ":FORM:ELEM VOLT,WATT" << -224;
        QTest::newRow("string for a boolean") << "2450" << ":OUTP \"ON\"" << -104;
        QTest::newRow("missing parameter") << "B2912A" << ":OUTP2" << -109;
        QTest::newRow("extra parameter") << "2450" << ":OUTP ON,OFF" << -108;
        QTest::newRow("parameter on a query") << "2450" << "*IDN? 1" << -108;
        QTest::newRow("unterminated string") << "2450" << ":OUTP \"ON" << -102;
        // A trailing ';' leaves an empty unit after it, which is a syntax error rather than a
        // no-op.
        QTest::newRow("trailing separator") << "2400" << ":OUTP OFF;" << -102;
        QTest::newRow("garbage header") << "2400" << "%%%" << -102;
        QTest::newRow("malformed number") << "2450" << ":OUTP 1.2.3" << -102;
        QTest::newRow("accepted: long form, lower case") << "2450" << ":output:state off" << 0;
        QTest::newRow("accepted: no leading colon") << "B2912A" << "outp2:stat 1" << 0;
        QTest::newRow("accepted: numeric boolean") << "2400" << ":OUTP 0" << 0;
        QTest::newRow("accepted: 2400 range sync") << "2400" << ":SENS:VOLT:PROT:RSYN OFF" << 0;
        QTest::newRow("accepted: B2900 sense elements") << "B2901A" << ":FORM:ELEM:SENS VOLT,CURR" << 0;
        // A line of blanks runs nothing and leaves the queue empty.
        QTest::newRow("accepted: blank line") << "2450" << "  " << 0;
        // Source and measurement settings.
        QTest::newRow("2450 sense function is a quoted name") << "2450" << ":SENS:FUNC CURR" << -104;
        QTest::newRow("2450 sense function unknown") << "2450" << ":SENS:FUNC \"WATT\"" << -224;
        QTest::newRow("2450 current limit above 1.05 A") << "2450" << ":SOUR:VOLT:ILIM 2" << -222;
        QTest::newRow("2450 NPLC above 10") << "2450" << ":SENS:CURR:NPLC 20" << -222;
        // The range is fixed in the same message before the level, so the 5 V level is judged
        // against the 2 V range.
        QTest::newRow("2450 level beyond a fixed range") << "2450" << ":SOUR:VOLT:RANG 2;:SOUR:VOLT 5" << -222;
        QTest::newRow("2450 unknown terminal") << "2450" << ":ROUT:TERM SIDE" << -224;
        QTest::newRow("2450 filter count 0") << "2450" << ":SENS:CURR:AVER:COUN 0" << -222;
        QTest::newRow("2450 unknown reading buffer") << "2450" << ":READ? \"mybuffer\", READ" << -224;
        QTest::newRow("2450 unknown buffer element") << "2450" << ":READ? \"defbuffer1\", WATT" << -224;
        QTest::newRow("2450 has no function-less filter") << "2450" << ":SENS:AVER ON" << -113;
        QTest::newRow("2450 has no overvoltage in volts") << "2450" << ":SOUR:VOLT:PROT 20" << -104;
        QTest::newRow("2450 has no function-less display digits") << "2450" << ":DISP:DIG 6" << -113;
        QTest::newRow("2400 auto-zero is a system setting") << "2400" << ":SENS:CURR:AZER ON" << -113;
        QTest::newRow("2400 has no read-back setting") << "2400" << ":SOUR:VOLT:READ:BACK ON" << -113;
        // The positive code 803 comes from the instrument itself rather than from the SCPI set of
        // negative codes.
        QTest::newRow("2400 reading with the output off") << "2400" << ":READ?" << 803;
        QTest::newRow("2400 source beyond 210 V") << "2400" << ":SOUR:VOLT:LEV 300" << -222;
        QTest::newRow("B2900 has no 2450 limit") << "B2901A" << ":SOUR:VOLT:ILIM 0.1" << -113;
        QTest::newRow("B2900 measures no third channel") << "B2912A" << ":MEAS:VOLT? (@3)" << -222;
        QTest::newRow("accepted: 2450 auto-zero once") << "2450" << ":SENS:AZER:ONCE" << 0;
        QTest::newRow("accepted: 2450 low limit") << "2450" << ":SENS:CURR:RANG:AUTO:LLIM 1e-08" << 0;
        QTest::newRow("accepted: 2400 auto-zero once") << "2400" << ":SYST:AZER ONCE" << 0;
        QTest::newRow("accepted: 2400 fixed source mode") << "2400" << ":SOUR:CURR:MODE FIXED" << 0;
        QTest::newRow("accepted: B2900 remote sense") << "B2912A" << ":SENS2:REM ON" << 0;
    }
    void scpiRefusals()
    {
        QFETCH(QString, model);
        QFETCH(QString, line);
        QFETCH(int, code);
        auto smu = make(model);
        const QStringList replies = ask(*smu, line.toUtf8().constData());
        // Only refused lines must stay silent; accepted rows are not checked for replies.
        if (code != 0)
            QVERIFY2(replies.isEmpty(), qPrintable(replies.join('|')));
        // Exactly one entry is expected: the row's code first, then 0 from the empty queue. For
        // accepted rows both reads give 0.
        QCOMPARE(nextErrorCode(*smu), code);
        QCOMPARE(nextErrorCode(*smu), 0);
    }

    void compoundMessages()
    {
        // A two-channel unit is used so that the suffixed OUTP1 and OUTP2 nodes can be combined in
        // one message.
        auto smu = make("B2912A");
        // Queries of one message answer in one line, separated by ';'; a unit
        // without a leading colon continues the path of the one before.
        QCOMPARE(ask(*smu, ":OUTP2:ON:AUTO OFF;AUTO?;:OUTP2:OFF:AUTO OFF;AUTO?;:OUTP1:ON:AUTO?"),
                 QStringList{"0;0;1"});
        // The path is that of the unit before, so a sibling branch needs ";:".
        QVERIFY(ask(*smu, ":OUTP2:ON:AUTO ON;OFF:AUTO ON").isEmpty());
        // OFF:AUTO is looked up under :OUTP2:ON:, where it does not exist. The unit before the
        // error has already run, so ON:AUTO reads back 1.
        QCOMPARE(nextErrorCode(*smu), -113);
        QCOMPARE(ask(*smu, ":OUTP2:ON:AUTO?"), QStringList{"1"});
        // A command error ends the message: the units after it do nothing.
        QVERIFY(ask(*smu, ":OUTP1 ON;:BOGUS;:OUTP2 ON").isEmpty());
        // OUTP1 ON, which comes before :BOGUS, took effect; OUTP2 ON, which comes after it, did
        // not. The reply is therefore "1;0".
        QCOMPARE(ask(*smu, ":OUTP1?;:OUTP2?"), QStringList{"1;0"});
        QCOMPARE(nextErrorCode(*smu), -113);
        // Common commands sit anywhere in a message.
        QCOMPARE(ask(*smu, "*CLS;:OUTP1 OFF;*OPC?;:OUTP1?"), QStringList{"1;0"});
    }

    void clearAndReset()
    {
        auto smu = make("2400");
        // The output and the element list are moved off their defaults first, so *RST has
        // something to undo.
        ask(*smu, ":OUTP ON");
        ask(*smu, ":FORM:ELEM VOLT,CURR,STAT");
        ask(*smu, ":FOO");
        // Reading *ESR? does not remove queue entries. Together with the second :FOO, two -113
        // entries remain for the count after *RST.
        QCOMPARE(one(*smu, "*ESR?"), QStringLiteral("32"));   // command error bit
        ask(*smu, ":FOO");
        // *RST: settings back to their defaults, the error queue kept.
        QVERIFY(ask(*smu, "*RST").isEmpty());
        QCOMPARE(one(*smu, ":OUTP?"), QStringLiteral("0"));
        // After *RST the default element list includes RES and TIME, not just what was set above.
        QCOMPARE(one(*smu, ":FORM:ELEM?"), QStringLiteral("VOLT,CURR,RES,TIME,STAT"));
        QCOMPARE(one(*smu, ":SYST:ERR:COUN?"), QStringLiteral("2"));
        // *CLS: the queue and the event status emptied.
        QVERIFY(ask(*smu, "*CLS").isEmpty());
        QCOMPARE(one(*smu, ":SYST:ERR:COUN?"), QStringLiteral("0"));
        QCOMPARE(one(*smu, "*ESR?"), QStringLiteral("0"));
    }

    void queueOverflow()
    {
        // A 2400 keeps ten entries; the newest of a full queue becomes -350.
        auto smu = make("2400");
        // Twelve errors go into a queue that keeps ten. The count is 10: nine -113 entries, then a
        // single -350, and the remaining refusals are lost.
        for (int i = 0; i < 12; ++i)
            ask(*smu, ":NOPE");
        QCOMPARE(one(*smu, ":SYST:ERR:COUN?"), QStringLiteral("10"));
        for (int i = 0; i < 9; ++i)
            QCOMPARE(nextErrorCode(*smu), -113);
        QCOMPARE(one(*smu, "SYST:ERR?"), QStringLiteral("-350,\"Queue overflow\""));
        QCOMPARE(nextErrorCode(*smu), 0);
    }

    void outputPerChannel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("channel");
        QTest::newRow("2450") << "2450" << ":OUTP ON" << ":OUTP OFF" << ":OUTP?" << 1;
        QTest::newRow("2400") << "2400" << ":OUTP:STAT 1" << ":OUTP:STAT 0" << ":OUTP:STAT?" << 1;
        QTest::newRow("B2912 ch1") << "B2912A" << ":OUTP1 ON" << ":OUTP1 OFF" << ":OUTP1?" << 1;
        QTest::newRow("B2912 ch2") << "B2912A" << ":OUTP2 ON" << ":OUTP2 OFF" << ":OUTP2?" << 2;
        QTest::newRow("2636 smua") << "2636B" << "smua.source.output = smua.OUTPUT_ON"
                                   << "smua.source.output = smua.OUTPUT_OFF" << "print(smua.source.output)" << 1;
        QTest::newRow("2636 smub") << "2636B" << "smub.source.output = 1" << "smub.source.output = smub.OUTPUT_HIGH_Z"
                                   << "print(smub.source.output)" << 2;
    }
    void outputPerChannel()
    {
        QFETCH(QString, model);
        QFETCH(QString, on);
        QFETCH(QString, off);
        QFETCH(QString, query);
        QFETCH(int, channel);
        auto smu = make(model);
        // TSP models here are those starting with '2' and longer than four characters, such as
        // "2636B"; "2450" and "2400" are four long. TSP prints numbers as floats, so 1 reads back
        // as 1.00000e+00.
        const bool tsp = model.startsWith(QLatin1Char('2')) && model.size() > 4;
        const QString onText = tsp ? QStringLiteral("1.00000e+00") : QStringLiteral("1");
        const QString offText = tsp ? QStringLiteral("0.00000e+00") : QStringLiteral("0");
        QCOMPARE(one(*smu, query.toUtf8()), offText);
        QVERIFY(ask(*smu, on.toUtf8()).isEmpty());
        QCOMPARE(one(*smu, query.toUtf8()), onText);
        // Besides the reply, the channel state is read directly. No other channel may have
        // switched with it.
        QVERIFY(smu->channel(channel)->outputOn);
        for (int other = 1; other <= smu->channelCount(); ++other) {
            if (other != channel)
                QVERIFY(!smu->channel(other)->outputOn);
        }
        QVERIFY(ask(*smu, off.toUtf8()).isEmpty());
        // Off in high impedance reads back as OUTPUT_HIGH_Z.
        const bool highZ = off.contains(QStringLiteral("HIGH_Z"));
        // OUTPUT_HIGH_Z reads back as 2 while the channel still counts as off.
        QCOMPARE(one(*smu, query.toUtf8()), highZ ? QStringLiteral("2.00000e+00") : offText);
        QVERIFY(!smu->channel(channel)->outputOn);
        QCOMPARE(nextErrorCode(*smu), 0);

        // A welded output stays on through the switch-off.
        QVERIFY(smu->configure("stuck-output", std::to_string(channel)));
        ask(*smu, on.toUtf8());
        ask(*smu, off.toUtf8());
        QCOMPARE(one(*smu, query.toUtf8()), onText);
        // No model in these rows has a ninth channel, so configure returns false.
        QVERIFY(!smu->configure("stuck-output", "9"));
        QVERIFY(smu->configure("release-output", std::to_string(channel)));
        // After release-output the same off command takes effect again.
        ask(*smu, off.toUtf8());
        QCOMPARE(one(*smu, query.toUtf8()), highZ ? QStringLiteral("2.00000e+00") : offText);
    }

    void tspNumbersAndErrorQueue()
    {
        auto smu = make("2636B");
        // A fresh unit prints numbers with six significant digits, so 0 reads back as 0.00000e+00.
        QCOMPARE(one(*smu, "print(errorqueue.count)"), QStringLiteral("0.00000e+00"));
        QCOMPARE(one(*smu, "code, message = errorqueue.next(); print(code, message)"),
                 QStringLiteral("0.00000e+00\tQueue is Empty"));
        QCOMPARE(one(*smu, "print(\"ORV_TSP_SYNC_7\")"), QStringLiteral("ORV_TSP_SYNC_7"));
        QCOMPARE(one(*smu, "print(2.5, 'x', nil, -1e-08)"), QStringLiteral("2.50000e+00\tx\tnil\t-1.00000e-08"));
        // asciiprecision counts significant digits. With 3, the number 10 prints as 1.00e+01, and
        // later counts in this slot use the same format.
        QVERIFY(ask(*smu, "format.asciiprecision = 3").isEmpty());
        QCOMPARE(one(*smu, "print(10)"), QStringLiteral("1.00e+01"));
        // Two print calls in one line answer two lines.
        QCOMPARE(ask(*smu, "print(1) print('b')"), (QStringList{"1.00e+00", "b"}));

        // Each line indexes a global that does not exist, which is a run-time error, and each adds
        // one entry to the queue.
        for (int i = 0; i < 3; ++i)
            ask(*smu, "nosuch.thing = 1");
        QCOMPARE(one(*smu, "print(errorqueue.count)"), QStringLiteral("3.00e+00"));
        const QString entry = one(*smu, "code, message = errorqueue.next(); print(code, message)");
        QVERIFY2(entry.startsWith(QLatin1String("-2.86e+02\tTSP Runtime error at line 1: attempt to index global 'nosuch'")),
                 qPrintable(entry));
        // Both errorqueue.clear() and *CLS empty the TSP queue; each is followed by a count of
        // zero.
        QVERIFY(ask(*smu, "errorqueue.clear()").isEmpty());
        QCOMPARE(one(*smu, "print(errorqueue.count)"), QStringLiteral("0.00e+00"));
        ask(*smu, "nosuch()");
        QVERIFY(ask(*smu, "*CLS").isEmpty());
        QCOMPARE(one(*smu, "print(errorqueue.count)"), QStringLiteral("0.00e+00"));
    }

    // Lines the instrument does not run, and what is left of them.
    void tspRefusals_data()
    {
        // outputOnAfter is channel 1's output state after the line. It shows how much of the line
        // ran before the error.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("outputOnAfter");
        // A 2611B has one channel, so smub is unknown at run time (-286) and the line does not
        // fail at parse time (-285).
        QTest::newRow("no channel B on a 2611") << "2611B" << "smub.source.output = smub.OUTPUT_ON" << -286 << false;
        // A syntax error runs nothing of the line, not even what comes before it.
        QTest::newRow("syntax error runs nothing") << "2636B" << "smua.source.output = 1 print(" << -285 << false;
        QTest::newRow("doubled equals") << "2636B" << "smua.source.output == 1" << -285 << false;
        QTest::newRow("unfinished string") << "2636B" << "print(\"abc)" << -285 << false;
        // Only a subset of the language is parsed. An if statement fails while parsing, so nothing
        // of the line runs.
        QTest::newRow("control flow is not part of the subset") << "2636B" << "if x then end" << -285 << false;
        // *RST and *CLS are accepted on the TSP side, but *OPC? is refused as a syntax error.
        QTest::newRow("unknown common command") << "2636B" << "*OPC?" << -285 << false;
        // A run-time error ends the line where it stands.
        QTest::newRow("run-time error keeps what ran before") << "2636B"
                                                               << "smua.source.output = 1; undefinedfn(); smua.source.output = 0"
                                                               << -286 << true;
        QTest::newRow("undefined constant") << "2636B" << "smua.source.output = smua.OUTPUT_MAYBE" << -286 << false;
        // An assigned number must be one of the attribute's defined values. 1 is accepted
        // elsewhere in this file; 5 is refused.
        QTest::newRow("value not among the constants") << "2636B" << "smua.source.output = 5" << -286 << false;
        QTest::newRow("read-only attribute") << "2636B" << "localnode.model = '2400'" << -286 << false;
        QTest::newRow("2600 has no AUTOZERO_ON") << "2636B" << "smua.measure.autozero = smua.AUTOZERO_ON" << -286 << false;
        QTest::newRow("integration time beyond 25 PLC") << "2636B" << "smua.measure.nplc = 30" << -286 << false;
        QTest::newRow("filter count 0") << "2611B" << "smua.measure.filter.count = 0" << -286 << false;
        QTest::newRow("compliance is read-only") << "2636B" << "smua.source.compliance = false" << -286 << false;
        QTest::newRow("accepted: automatic auto-zero") << "2636B" << "smua.measure.autozero = smua.AUTOZERO_AUTO" << 0 << false;
        QTest::newRow("arithmetic on nil") << "2636B" << "print(-smua.source.nothing)" << -286 << false;
        QTest::newRow("accepted: assignment") << "2611B" << "smua.source.output = smua.OUTPUT_ON" << 0 << true;
        // reset() after the assignment leaves the output off again, and no error is queued.
        QTest::newRow("accepted: reset") << "2636B" << "smua.source.output = 1 reset()" << 0 << false;
        QTest::newRow("accepted: *RST") << "2636B" << "*RST" << 0 << false;
    }
    void tspRefusals()
    {
        QFETCH(QString, model);
        QFETCH(QString, line);
        QFETCH(int, code);
        QFETCH(bool, outputOnAfter);
        auto smu = make(model);
        // No row in this table prints, so every line, run or refused, must be silent.
        QVERIFY(ask(*smu, line.toUtf8()).isEmpty());
        QCOMPARE(smu->channel(1)->outputOn, outputOnAfter);
        QCOMPARE(nextErrorCode(*smu), code);
        QCOMPARE(nextErrorCode(*smu), 0);
    }

    // A setting and the query that reads it back, in each dialect.
    void settings_data()
    {
        // The reply column is the exact read-back text. It shows each family's number format: the
        // 2450 unsigned with six decimals, the 2400 and B2900 signed, and TSP with a lower-case e
        // and five decimals.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("reply");
        QTest::newRow("2450 source function") << "2450" << ":SOUR:FUNC CURR" << ":SOUR:FUNC?" << "CURR";
        QTest::newRow("2450 sense function") << "2450" << ":SENS:FUNC \"VOLT\"" << ":SENS:FUNC?" << "\"VOLT:DC\"";
        QTest::newRow("2450 level") << "2450" << ":SOUR:VOLT 1.5" << ":SOUR:VOLT?" << "1.500000E+00";
        // A source range of 3 V reads back as the 20 V range. The 2636 row shows the same rounding
        // and its auto range switched off.
        QTest::newRow("2450 fixed source range") << "2450" << ":SOUR:VOLT:RANG 3" << ":SOUR:VOLT:RANG?" << "2.000000E+01";
        QTest::newRow("2450 source auto range") << "2450" << ":SOUR:CURR:RANG:AUTO OFF" << ":SOUR:CURR:RANG:AUTO?" << "0";
        QTest::newRow("2450 read-back") << "2450" << ":SOUR:VOLT:READ:BACK OFF" << ":SOUR:VOLT:READ:BACK?" << "0";
        QTest::newRow("2450 current limit") << "2450" << ":SOUR:VOLT:ILIM 0.01" << ":SOUR:VOLT:ILIM?" << "1.000000E-02";
        QTest::newRow("2450 voltage limit") << "2450" << ":SOUR:CURR:VLIM 5" << ":SOUR:CURR:VLIM?" << "5.000000E+00";
        // A requested measure range of 0.005 A reads back as the 10 mA range.
        QTest::newRow("2450 measure range") << "2450" << ":SENS:CURR:RANG 0.005" << ":SENS:CURR:RANG?" << "1.000000E-02";
        QTest::newRow("2450 measure auto range") << "2450" << ":SENS:VOLT:RANG:AUTO OFF" << ":SENS:VOLT:RANG:AUTO?" << "0";
        QTest::newRow("2450 auto range low limit") << "2450" << ":SENS:CURR:RANG:AUTO:LLIM 1e-08"
                                                   << ":SENS:CURR:RANG:AUTO:LLIM?" << "1.000000E-08";
        QTest::newRow("2450 NPLC") << "2450" << ":SENS:RES:NPLC 0.5" << ":SENS:RES:NPLC?" << "5.000000E-01";
        QTest::newRow("2450 auto-zero") << "2450" << ":SENS:VOLT:AZER OFF" << ":SENS:VOLT:AZER?" << "0";
        QTest::newRow("2450 filter type") << "2450" << ":SENS:CURR:AVER:TCON MOV" << ":SENS:CURR:AVER:TCON?" << "MOV";
        QTest::newRow("2450 filter count") << "2450" << ":SENS:CURR:AVER:COUN 5" << ":SENS:CURR:AVER:COUN?" << "5";
        QTest::newRow("2450 filter") << "2450" << ":SENS:RES:AVER ON" << ":SENS:RES:AVER?" << "1";
        QTest::newRow("2450 remote sense") << "2450" << ":SENS:CURR:RSEN ON" << ":SENS:CURR:RSEN?" << "1";
        QTest::newRow("2450 terminals") << "2450" << ":ROUT:TERM REAR" << ":ROUT:TERM?" << "REAR";
        QTest::newRow("2450 overvoltage protection") << "2450" << ":SOUR:VOLT:PROT PROT20" << ":SOUR:VOLT:PROT?"
                                                     << "PROT20";
        // Display digits are set per function on a 2450. Setting them for current leaves voltage
        // at 5.
        QTest::newRow("2450 display digits per function") << "2450" << ":DISP:CURR:DIG 6" << ":DISP:CURR:DIG?;:DISP:VOLT:DIG?"
                                                          << "6;5";
        QTest::newRow("2400 source function") << "2400" << ":SOUR:FUNC CURR" << ":SOUR:FUNC?" << "CURR";
        // FIXED is stored and answered in its short form, FIX.
        QTest::newRow("2400 source mode") << "2400" << ":SOUR:VOLT:MODE FIXED" << ":SOUR:VOLT:MODE?" << "FIX";
        QTest::newRow("2400 level") << "2400" << ":SOUR:CURR:LEV 0.002" << ":SOUR:CURR?" << "+2.000000E-03";
        // On a 2400, enabling VOLT keeps CURR enabled as well, so both functions appear in the
        // reply.
        QTest::newRow("2400 functions on") << "2400" << ":SENS:FUNC \"VOLT\"" << ":SENS:FUNC?" << "\"VOLT:DC\",\"CURR:DC\"";
        QTest::newRow("2400 compliance") << "2400" << ":SENS:CURR:PROT 0.01" << ":SENS:CURR:PROT?" << "+1.000000E-02";
        // The 2400 has one NPLC for all functions: a value set under CURR reads back under VOLT.
        QTest::newRow("2400 one speed for all") << "2400" << ":SENS:CURR:NPLC 2" << ":SENS:VOLT:NPLC?" << "+2.000000E+00";
        QTest::newRow("2400 filter") << "2400" << ":SENS:AVER:TCON MOV;:SENS:AVER:COUN 4;:SENS:AVER ON"
                                     << ":SENS:AVER:TCON?;:SENS:AVER:COUN?;:SENS:AVER?" << "MOV;4;1";
        // ONCE runs one auto-zero and leaves the setting off, so the query reads 0.
        QTest::newRow("2400 auto-zero once") << "2400" << ":SYST:AZER ONCE" << ":SYST:AZER?" << "0";
        QTest::newRow("2400 remote sense") << "2400" << ":SYST:RSEN ON" << ":SYST:RSEN?" << "1";
        // A request of 110 V reads back as 100 V.
        QTest::newRow("2400 over-voltage step") << "2400" << ":SOUR:VOLT:PROT 110" << ":SOUR:VOLT:PROT?" << "+1.000000E+02";
        QTest::newRow("2400 terminals") << "2400" << ":ROUT:TERM FRON" << ":ROUT:TERM?" << "FRON";
        QTest::newRow("2400 display digits") << "2400" << ":DISP:DIG 7" << ":DISP:DIG?" << "7";
        QTest::newRow("2400 null") << "2400" << ":CALC2:NULL:STAT ON" << ":CALC2:NULL:STAT?" << "1";
        QTest::newRow("2400 memory sweep source") << "2400" << ":SOUR:FUNC MEM" << ":SOUR:FUNC?" << "MEM";
        QTest::newRow("B2912 source function") << "B2912A" << ":SOUR2:FUNC:MODE CURR" << ":SOUR2:FUNC:MODE?" << "CURR";
        QTest::newRow("B2912 level") << "B2912A" << ":SOUR2:CURR 0.001" << ":SOUR2:CURR?" << "+1.000000E-03";
        QTest::newRow("B2912 compliance") << "B2912A" << ":SENS1:CURR:PROT 0.02" << ":SENS1:CURR:PROT?" << "+2.000000E-02";
        QTest::newRow("B2912 NPLC") << "B2912A" << ":SENS2:VOLT:NPLC 1" << ":SENS2:VOLT:NPLC?" << "+1.000000E+00";
        QTest::newRow("B2912 measure auto range") << "B2912A" << ":SENS1:CURR:RANG:AUTO OFF" << ":SENS1:CURR:RANG:AUTO?" << "0";
        QTest::newRow("B2912 remote sense") << "B2912A" << ":SENS2:REM ON" << ":SENS2:REM?" << "1";
        // OUTPUT_DCAMPS prints as 0 when the source function is read back.
        QTest::newRow("2636 source function") << "2636B" << "smub.source.func = smub.OUTPUT_DCAMPS"
                                              << "print(smub.source.func)" << "0.00000e+00";
        QTest::newRow("2636 level") << "2636B" << "smua.source.levelv = 1.5" << "print(smua.source.levelv)" << "1.50000e+00";
        QTest::newRow("2636 fixed range") << "2636B" << "smua.source.rangev = 3" << "print(smua.source.rangev, smua.source.autorangev)"
                                          << "2.00000e+01\t0.00000e+00";
        QTest::newRow("2636 limit") << "2636B" << "smua.source.limiti = 0.01" << "print(smua.source.limiti)" << "1.00000e-02";
        QTest::newRow("2636 measure auto range") << "2636B" << "smua.measure.autorangei = smua.AUTORANGE_OFF"
                                                 << "print(smua.measure.autorangei)" << "0.00000e+00";
        QTest::newRow("2636 NPLC") << "2636B" << "smua.measure.nplc = 0.1" << "print(smua.measure.nplc)" << "1.00000e-01";
        QTest::newRow("2636 auto-zero") << "2636B" << "smua.measure.autozero = smua.AUTOZERO_ONCE"
                                        << "print(smua.measure.autozero)" << "1.00000e+00";
        QTest::newRow("2636 filter") << "2636B"
                                     << "smua.measure.filter.type = smua.FILTER_MOVING_AVG smua.measure.filter.count = 5 "
                                        "smua.measure.filter.enable = smua.FILTER_ON"
                                     << "print(smua.measure.filter.type, smua.measure.filter.count, smua.measure.filter.enable)"
                                     << "0.00000e+00\t5.00000e+00\t1.00000e+00";
        QTest::newRow("2636 sense") << "2636B" << "smua.sense = smua.SENSE_REMOTE" << "print(smua.sense)" << "1.00000e+00";
    }
    void settings()
    {
        QFETCH(QString, model);
        QFETCH(QString, set);
        QFETCH(QString, query);
        QFETCH(QString, reply);
        auto smu = make(model);
        QVERIFY(ask(*smu, set.toUtf8()).isEmpty());
        // The setting must queue no error, and reading it back must not queue one either.
        QCOMPARE(nextErrorCode(*smu), 0);
        QCOMPARE(one(*smu, query.toUtf8()), reply);
        QCOMPARE(nextErrorCode(*smu), 0);
    }

    // A resistor of 1 kohm at 1 V, then at 20 V against a 10 mA limit: the
    // reading in each instrument's own form, and its compliance as each
    // reports it.
    void readingsFromTheDevice_data()
    {
        // Lines holding %1 receive the level. At 1 V the 1 kohm load draws 1 mA. At 20 V it would
        // draw 20 mA, so the 10 mA limit holds current at 1.000000E-02 and the voltage falls to 10
        // V. The 2400 row instead reports the programmed 20 V.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("setUp");   // %1 the level
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("atOneVolt");
        QTest::addColumn<QString>("inCompliance");
        QTest::addColumn<QString>("tripQuery");
        QTest::addColumn<QString>("tripped");
        QTest::newRow("2450") << "2450" << QStringList{":SOUR:FUNC VOLT", ":SOUR:VOLT:ILIM 0.01", ":SENS:FUNC \"CURR\"", ":SOUR:VOLT %1", ":OUTP ON"}
                              << ":READ? \"defbuffer1\", SOUR, READ" << "1.000000E+00,1.000000E-03"
                              << "1.000000E+01,1.000000E-02" << ":SOUR:VOLT:ILIM:TRIP?" << "1";
        // Voltage sourced, not measured: the element is the programmed level.
        QTest::newRow("2400") << "2400" << QStringList{":SOUR:FUNC VOLT", ":SENS:CURR:PROT 0.01", ":FORM:ELEM VOLT,CURR,STAT", ":SOUR:VOLT:LEV %1", ":OUTP ON"}
                              << ":READ?" << "+1.000000E+00,+1.000000E-03,+2.048400E+04"
                              << "+2.000000E+01,+1.000000E-02,+2.049200E+04" << ":SENS:CURR:PROT:TRIP?" << "1";
        QTest::newRow("B2912A") << "B2912A" << QStringList{":SOUR1:FUNC:MODE VOLT", ":SENS1:CURR:PROT 0.01", ":SOUR1:VOLT %1", ":OUTP1 ON"}
                                << ":MEAS:VOLT? (@1);:MEAS:CURR? (@1)" << "+1.000000E+00;+1.000000E-03"
                                << "+1.000000E+01;+1.000000E-02" << ":SENS1:CURR:PROT:TRIP?" << "1";
        // TSP reports compliance as true or false, where the SCPI units answer 1 or 0.
        QTest::newRow("2636B") << "2636B" << QStringList{"smua.source.func = smua.OUTPUT_DCVOLTS", "smua.source.limiti = 0.01", "smua.source.levelv = %1", "smua.source.output = 1"}
                               << "print(smua.measure.v(), smua.measure.i())" << "1.00000e+00\t1.00000e-03"
                               << "1.00000e+01\t1.00000e-02" << "print(smua.source.compliance)" << "true";
    }
    void readingsFromTheDevice()
    {
        QFETCH(QString, model);
        QFETCH(QStringList, setUp);
        QFETCH(QString, read);
        QFETCH(QString, atOneVolt);
        QFETCH(QString, inCompliance);
        QFETCH(QString, tripQuery);
        QFETCH(QString, tripped);
        auto smu = make(model);
        // Only lines holding %1 go through arg; the others are sent unchanged.
        auto withLevel = [](const QString &line, int level) {
            return (line.contains(QLatin1String("%1")) ? line.arg(level) : line).toUtf8();
        };
        for (const QString &line : setUp)
            QVERIFY(ask(*smu, withLevel(line, 1)).isEmpty());
        QCOMPARE(nextErrorCode(*smu), 0);
        QCOMPARE(one(*smu, read.toUtf8()), atOneVolt);
        // The expected untripped answer depends on the row's tripped column: false for TSP's true,
        // and 0 for the SCPI 1.
        QCOMPARE(one(*smu, tripQuery.toUtf8()), tripped == QLatin1String("true") ? QStringLiteral("false") : QStringLiteral("0"));
        for (const QString &line : setUp)
            ask(*smu, withLevel(line, 20));
        QCOMPARE(nextErrorCode(*smu), 0);
        QCOMPARE(one(*smu, read.toUtf8()), inCompliance);
        QCOMPARE(one(*smu, tripQuery.toUtf8()), tripped);
        // Once channel 1 has been switched on, the personality's state text must contain
        // on-level1=1.
        QVERIFY(smu->stateText().find("on-level1=1") != std::string::npos);
        // Models starting with "26" speak TSP. The rest take :OUTP1 OFF; even the one-channel 2450
        // and 2400 accept suffix 1 here, and the output-off check below confirms it.
        ask(*smu, model.startsWith(QLatin1String("26")) ? "smua.source.output = smua.OUTPUT_OFF" : ":OUTP1 OFF");
        QVERIFY(!smu->channel(1)->outputOn);
    }

    void keithley2400Readings()
    {
        auto smu = make("2400");
        ask(*smu, ":FORM:ELEM VOLT,CURR,STAT");
        // Output off: no reading at all, and +803 in the queue.
        QVERIFY(ask(*smu, ":READ?").isEmpty());
        QCOMPARE(nextErrorCode(*smu), 803);
        // Current sourced into 1 kohm, voltage measured.
        for (const char *line : {":SOUR:FUNC CURR", ":SENS:FUNC \"VOLT\"", ":SENS:VOLT:PROT 21", ":SOUR:CURR:LEV 0.005", ":OUTP ON"})
            ask(*smu, line);
        auto fields = [&] { return one(*smu, ":READ?").split(QLatin1Char(',')); };
        QStringList f = fields();
        QCOMPARE(f.value(0), QStringLiteral("+5.000000E+00"));
        QCOMPARE(f.value(1), QStringLiteral("+5.000000E-03"));
        const int clean = qRound(f.value(2).toDouble());
        // The status comes back in float form, so qRound recovers the integer before masking. In
        // this unlimited reading, bits 1, 8, 16 and 65536 must be clear and 32768 set.
        QCOMPARE(clean & (1 | 8 | 16 | 65536), 0);
        QVERIFY(clean & 32768);   // current sourced
        // Over-voltage protection below the compliance: it holds, bit 4.
        ask(*smu, ":SOUR:VOLT:PROT 20;:SOUR:CURR:LEV 0.05");
        f = fields();
        QCOMPARE(f.value(0), QStringLiteral("+2.000000E+01"));
        QCOMPARE(qRound(f.value(2).toDouble()) & (8 | 16), 16);
        ask(*smu, ":SOUR:VOLT:PROT NONE");
        QCOMPARE(qRound(fields().value(2).toDouble()) & (8 | 16), 8);
        // Beyond a fixed measure range: overflow value and bit 0.
        ask(*smu, ":SOUR:CURR:LEV 0.005;:SENS:VOLT:RANG 2");
        f = fields();
        QCOMPARE(f.value(0), QStringLiteral("+9.900000E+37"));
        QCOMPARE(qRound(f.value(2).toDouble()) & 1, 1);
        // A transient status reported once.
        ask(*smu, ":SENS:VOLT:RANG:AUTO ON");
        // status-next adds the given bits to the next reading only; the reading after it is back
        // to normal.
        QVERIFY(smu->configure("status-next", "8"));
        QCOMPARE(qRound(fields().value(2).toDouble()) & 8, 8);
        QCOMPARE(qRound(fields().value(2).toDouble()) & 8, 0);
        QCOMPARE(nextErrorCode(*smu), 0);
        ask(*smu, ":OUTP OFF");
        QVERIFY(!smu->channel(1)->outputOn);
    }

    void readingsWithoutSource()
    {
        // 2450 and 2600: the terminals carry nothing with the output off.
        auto k2450 = make("2450");
        // With the output never switched on, both the source and the reading fields are zero.
        QCOMPARE(one(*k2450, ":READ? \"defbuffer1\", SOUR, READ"), QStringLiteral("0.000000E+00,0.000000E+00"));
        auto k2636 = make("2636B");
        QCOMPARE(one(*k2636, "print(smua.measure.i())"), QStringLiteral("0.00000e+00"));
        // B2900: without the automatic output-on there is no data; with it
        // the measurement switches the output on (and off again).
        auto b2900 = make("B2901A");
        ask(*b2900, ":SOUR1:VOLT 2;:SENS1:CURR:PROT 0.1");
        // 2 V into the default 1 kohm gives 2 mA. The measurement switches the output on and off
        // again, so it ends off with switchOnCount at 1.
        QCOMPARE(one(*b2900, ":MEAS:CURR? (@1)"), QStringLiteral("+2.000000E-03"));
        QVERIFY(!b2900->channel(1)->outputOn);
        QCOMPARE(b2900->channel(1)->switchOnCount, 1);
        ask(*b2900, ":OUTP1:ON:AUTO OFF");
        // With automatic output-on disabled, the reply is +9.910000E+37 instead of a measured
        // value.
        QCOMPARE(one(*b2900, ":MEAS:CURR? (@1)"), QStringLiteral("+9.910000E+37"));
        // A 2450 buffer reading beyond a fixed range, and the measurement
        // that makes a function the measured one.
        ask(*k2450, ":SOUR:VOLT 2;:SOUR:VOLT:ILIM 0.1;:SENS:CURR:RANG 1e-6;:OUTP ON");
        // 2 mA on the fixed 1e-6 A measure range overflows to 9.900000E+37, while the source field
        // still shows 2 V.
        QCOMPARE(one(*k2450, ":READ? \"defbuffer1\", SOUR, READ"), QStringLiteral("2.000000E+00,9.900000E+37"));
        QCOMPARE(one(*k2450, ":MEAS:VOLT?"), QStringLiteral("2.000000E+00"));
        // The :MEAS:VOLT? above made VOLT the sense function, as this query reads back.
        QCOMPARE(one(*k2450, ":SENS:FUNC?"), QStringLiteral("\"VOLT:DC\""));
        // A reading that goes beyond its range once.
        ask(*k2450, ":SENS:CURR:RANG:AUTO ON");
        // overflow-next makes one measurement overflow. With auto range on, the next one reads 2
        // mA again.
        QVERIFY(k2450->configure("overflow-next", "1"));
        QCOMPARE(one(*k2450, ":MEAS:CURR?"), QStringLiteral("9.900000E+37"));
        QCOMPARE(one(*k2450, ":MEAS:CURR?"), QStringLiteral("2.000000E-03"));
        ask(*k2450, ":OUTP OFF");
        QVERIFY(!k2450->channel(1)->outputOn);
    }

    void deviceModels()
    {
        // Resistor: Ohm's law both ways; open circuit carries nothing.
        auto r = makeDeviceUnderTest("resistor:470");
        QVERIFY(r);
        // Ohm's law both ways: 4.7 V / 470 ohm = 0.01 A, and -0.002 A x 470 ohm = -0.94 V.
        QCOMPARE(r->currentAt(4.7), 0.01);
        QCOMPARE(r->voltageAt(-0.002), -0.94);
        // A negative resistance, a non-numeric is and an unknown device type each yield a null
        // pointer.
        QVERIFY(!makeDeviceUnderTest("resistor:-1"));
        QVERIFY(!makeDeviceUnderTest("diode:is=abc"));
        QVERIFY(!makeDeviceUnderTest("capacitor"));
        auto open = makeDeviceUnderTest("open");
        QCOMPARE(open->currentAt(5), 0.0);
        // Diode with series resistance: V = n Vt ln(I/Is + 1) + I Rs, and
        // the current at a voltage inverts it.
        auto d = makeDeviceUnderTest("diode:is=1e-12,n=2,rs=10");
        QVERIFY(d);
        // n times the thermal voltage kT/q at 300 K: 2 x 0.025852 is about 0.0517 V.
        const double nvt = 2 * 1.380649e-23 * 300 / 1.602176634e-19;
        // Each current is turned into a voltage by the formula and then back through currentAt,
        // within one part in 1e9 of the start value.
        for (double amps : {1e-9, 1e-6, 1e-3, 0.02, 0.1}) {
            const double volts = nvt * std::log(amps / 1e-12 + 1) + amps * 10;
            QVERIFY(qAbs(d->voltageAt(amps) - volts) < 1e-12);
            QVERIFY2(qAbs(d->currentAt(volts) - amps) <= 1e-9 * amps, qPrintable(QString::number(d->currentAt(volts))));
        }
        // At -5 V the exponential term is negligible, leaving -Is, that is -1e-12 A.
        QVERIFY(qAbs(d->currentAt(-5) + 1e-12) < 1e-15);   // reverse: the saturation current
        // Operating points: the limit holds the measured quantity.
        OperatingPoint op = solveOperatingPoint(*r, true, 10, 0.01);
        QVERIFY(op.limited);
        QCOMPARE(op.amps, 0.01);
        QCOMPARE(op.volts, 4.7);
        // Sourcing -0.05 A would need -23.5 V. The 5 V limit holds the voltage at -5 V, so the
        // current is -5 / 470 A.
        op = solveOperatingPoint(*r, false, -0.05, 5);
        QVERIFY(op.limited);
        QCOMPARE(op.volts, -5.0);
        QVERIFY(qAbs(op.amps + 5 / 470.0) < 1e-15);
        // At 0.5 V this diode draws only about 1.6e-8 A, far below 0.1 A, so the set voltage
        // stands.
        op = solveOperatingPoint(*d, true, 0.5, 0.1);
        QVERIFY(!op.limited);
        QCOMPARE(op.volts, 0.5);
        // Chosen through the simulator's settings.
        auto smu = make("2636B");
        // configure takes the same device strings as makeDeviceUnderTest and refuses a negative n.
        QVERIFY(smu->configure("dut", "diode:is=1e-12,n=2,rs=10"));
        QVERIFY(!smu->configure("dut", "diode:n=-1"));
        // The description also lists t=300, which the spec string did not give.
        QCOMPARE(QString::fromStdString(smu->device().description()), QStringLiteral("diode is=1e-12 n=2 rs=10 t=300"));
    }

    void tspPrompts()
    {
        // With prompts on, each line ends with TSP>. A failing line ends with TSP? and gives no
        // other output.
        auto smu = make("2614B");
        QCOMPARE(ask(*smu, "localnode.prompts = 1"), QStringList{"TSP>"});
        QCOMPARE(ask(*smu, "print(1)"), (QStringList{"1.00000e+00", "TSP>"}));
        QCOMPARE(ask(*smu, "bogus()"), QStringList{"TSP?"});
        // Prompts are off by the time this line ends, so it returns nothing, and clearing the
        // queue in the same line leaves no error from bogus() behind.
        QCOMPARE(ask(*smu, "errorqueue.clear() localnode.prompts = 0"), QStringList{});
    }

    void scpiPatterns()
    {
        // Brackets mark optional nodes, and # marks the place that takes a channel suffix. In
        // ScpiMnemonic, -1 means no suffix was given.
        const ScpiPattern p("[:SOURce#]:VOLTage[:LEVel][:IMMediate][:AMPLitude]");
        auto header = [](std::initializer_list<std::pair<const char *, int>> items) {
            std::vector<ScpiMnemonic> h;
            for (const auto &[name, suffix] : items)
                h.push_back(ScpiMnemonic{name, suffix});
            return h;
        };
        QVERIFY(p.match(header({{"VOLT", -1}})).matched);
        QVERIFY(p.match(header({{"SOUR", -1}, {"VOLT", -1}, {"LEV", -1}})).matched);
        QCOMPARE(p.match(header({{"SOURCE", 2}, {"VOLTAGE", -1}, {"IMM", -1}})).suffix, 2);
        // VOLTage has no # in the pattern, so a suffix on it prevents a match.
        QVERIFY(!p.match(header({{"SOUR", -1}, {"VOLT", 2}})).matched);
        // SOURC is neither the short form SOUR nor the full long form SOURCE.
        QVERIFY(!p.match(header({{"SOURC", -1}, {"VOLT", -1}})).matched);
        // The VOLTage node is required, so a header of SOUR alone does not match.
        QVERIFY(!p.match(header({{"SOUR", -1}})).matched);
        // A digit that is part of the name: a fixed suffix, not a channel.
        const ScpiPattern calc2(":CALCulate2:NULL:STATe");
        // Suffix 2 on CALC matches the fixed 2 in CALCulate2 and reports no channel suffix.
        // Leaving the 2 out, or sending 3, fails to match.
        const ScpiPattern::Match m = calc2.match(header({{"CALC", 2}, {"NULL", -1}, {"STAT", -1}}));
        QVERIFY(m.matched);
        QCOMPARE(m.suffix, -1);
        QVERIFY(!calc2.match(header({{"CALC", -1}, {"NULL", -1}, {"STAT", -1}})).matched);
        QVERIFY(!calc2.match(header({{"CALC", 3}, {"NULL", -1}})).matched);
        // A keyword matches only its short form or its full long form: max matches, maxi does not.
        QVERIFY(scpiKeywordMatches("MAXimum", "max"));
        QVERIFY(!scpiKeywordMatches("MAXimum", "maxi"));
    }
};

ORV_TEST_GUILESS_MAIN(TestSmuPersonalities)
#include "tst_smupersonalities.moc"
