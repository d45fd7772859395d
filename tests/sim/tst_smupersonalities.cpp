// The simulated source meters' command interpreters, line in, lines out:
// identities, error queues, *CLS/*RST, output switching per channel, and the
// refusal of what the instruments' manuals do not define.

#include "sim/ScpiParser.h"
#include "sim/SimKeithley2600.h"
#include "sim/SimScpiSourceMeters.h"
#include "sim/SmuPersonality.h"
#include "tests/support/TestMain.h"

#include <QStringList>
#include <QTest>

using namespace simsmu;

namespace {

QStringList ask(SmuPersonality &smu, const char *line)
{
    QStringList out;
    for (const std::string &reply : smu.handleLine(line))
        out << QString::fromStdString(reply);
    return out;
}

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
    return one(smu, ":SYST:ERR?").section(QLatin1Char(','), 0, 0).toInt();
}

std::unique_ptr<SmuPersonality> make(const QString &model)
{
    return createSmuPersonality(model.toStdString());
}

} // namespace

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
        QTest::newRow("2450") << "2450" << "*IDN?" << "KEITHLEY INSTRUMENTS INC.,MODEL 2450,04400001,1.7.12b" << 1;
        // Real 2400s send no blank after the commas.
        QTest::newRow("2400") << "Keithley 2400" << "*idn?"
                              << "KEITHLEY INSTRUMENTS INC.,MODEL 2400,1248014,C30   Mar 17 2006 09:29:29/A02  /K/J" << 1;
        QTest::newRow("B2901A") << "B2901A" << "*IDN?" << "Keysight Technologies,B2901A,MY51140001,3.4.2011.5100" << 1;
        QTest::newRow("B2912 without letter") << "Keysight B2912" << "*IDN?"
                                              << "Keysight Technologies,B2912A,MY51140001,3.4.2011.5100" << 2;
        // TSP print separates values with a tab.
        QTest::newRow("2636B") << "2636B" << "print(localnode.model, localnode.serialno)" << "2636B\t4120001" << 2;
        QTest::newRow("2614B") << "2614B" << "print(localnode.model)" << "2614B" << 2;
        QTest::newRow("2611B") << "2611B" << "print(localnode.model, localnode.serialno)" << "2611B\t4120001" << 1;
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
        QCOMPARE(ask(*smu, query.toUtf8().constData()), QStringList{reply});
    }

    void unknownModelsAndSerials()
    {
        QVERIFY(!make("2410"));
        QVERIFY(!make("B2910"));
        QVERIFY(!make("2635B"));
        QVERIFY(!make(""));
        auto smu = createSmuPersonality("2450", "12345678");
        QCOMPARE(one(*smu, "*IDN?").section(QLatin1Char(','), 2, 2), QStringLiteral("12345678"));
    }

    void terminators()
    {
        auto k2400 = make("2400");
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
        QTest::newRow("2450") << "2450" << "0,\"No error;0;0 0\"";
        QTest::newRow("2400") << "2400" << "0,\"No error\"";
        QTest::newRow("B2900") << "B2902A" << "+0,\"No error\"";
    }
    void emptyQueueAnswers()
    {
        QFETCH(QString, model);
        QFETCH(QString, reply);
        auto smu = make(model);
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
        QVERIFY(ask(*smu, ":FOO:BAR 1").isEmpty());
        const QString got = one(*smu, "SYST:ERR?");
        QVERIFY2(got.startsWith(entry), qPrintable(got));
        // Reading removes the entry.
        QVERIFY(one(*smu, "SYST:ERR?").contains(QLatin1String("No error")));
    }

    // Each line leaves exactly one error code in the queue (0: none).
    void scpiRefusals_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("code");
        QTest::newRow("unknown header") << "2450" << ":SOUR:BLAH 1" << -113;
        QTest::newRow("intermediate header form") << "2450" << ":OUTPU ON" << -113;
        QTest::newRow("query of a command-only header") << "2450" << "*CLS?" << -113;
        QTest::newRow("unknown common command") << "2400" << "*XYZ" << -113;
        QTest::newRow("2450 has no :SYST:RSEN") << "2450" << ":SYST:RSEN ON" << -113;
        QTest::newRow("2450 has no 2400 data format") << "2450" << ":FORM:ELEM VOLT,CURR" << -113;
        QTest::newRow("2400 has no auto output-on") << "2400" << ":OUTP:ON:AUTO OFF" << -113;
        QTest::newRow("B2900 has no *LANG") << "B2912A" << "*LANG?" << -113;
        QTest::newRow("B2900 has no :SYST:RSEN") << "B2912A" << ":SYST:RSEN ON" << -113;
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
        QTest::newRow("trailing separator") << "2400" << ":OUTP OFF;" << -102;
        QTest::newRow("garbage header") << "2400" << "%%%" << -102;
        QTest::newRow("malformed number") << "2450" << ":OUTP 1.2.3" << -102;
        QTest::newRow("accepted: long form, lower case") << "2450" << ":output:state off" << 0;
        QTest::newRow("accepted: no leading colon") << "B2912A" << "outp2:stat 1" << 0;
        QTest::newRow("accepted: numeric boolean") << "2400" << ":OUTP 0" << 0;
        QTest::newRow("accepted: 2400 range sync") << "2400" << ":SENS:VOLT:PROT:RSYN OFF" << 0;
        QTest::newRow("accepted: B2900 sense elements") << "B2901A" << ":FORM:ELEM:SENS VOLT,CURR" << 0;
        QTest::newRow("accepted: blank line") << "2450" << "  " << 0;
    }
    void scpiRefusals()
    {
        QFETCH(QString, model);
        QFETCH(QString, line);
        QFETCH(int, code);
        auto smu = make(model);
        const QStringList replies = ask(*smu, line.toUtf8().constData());
        if (code != 0)
            QVERIFY2(replies.isEmpty(), qPrintable(replies.join('|')));
        QCOMPARE(nextErrorCode(*smu), code);
        QCOMPARE(nextErrorCode(*smu), 0);
    }

    void compoundMessages()
    {
        auto smu = make("B2912A");
        // Queries of one message answer in one line, separated by ';'; a unit
        // without a leading colon continues the path of the one before.
        QCOMPARE(ask(*smu, ":OUTP2:ON:AUTO OFF;AUTO?;:OUTP2:OFF:AUTO OFF;AUTO?;:OUTP1:ON:AUTO?"),
                 QStringList{"0;0;1"});
        // The path is that of the unit before, so a sibling branch needs ";:".
        QVERIFY(ask(*smu, ":OUTP2:ON:AUTO ON;OFF:AUTO ON").isEmpty());
        QCOMPARE(nextErrorCode(*smu), -113);
        QCOMPARE(ask(*smu, ":OUTP2:ON:AUTO?"), QStringList{"1"});
        // A command error ends the message: the units after it do nothing.
        QVERIFY(ask(*smu, ":OUTP1 ON;:BOGUS;:OUTP2 ON").isEmpty());
        QCOMPARE(ask(*smu, ":OUTP1?;:OUTP2?"), QStringList{"1;0"});
        QCOMPARE(nextErrorCode(*smu), -113);
        // Common commands sit anywhere in a message.
        QCOMPARE(ask(*smu, "*CLS;:OUTP1 OFF;*OPC?;:OUTP1?"), QStringList{"1;0"});
    }

    void clearAndReset()
    {
        auto smu = make("2400");
        ask(*smu, ":OUTP ON");
        ask(*smu, ":FORM:ELEM VOLT,CURR,STAT");
        ask(*smu, ":FOO");
        QCOMPARE(one(*smu, "*ESR?"), QStringLiteral("32"));   // command error bit
        ask(*smu, ":FOO");
        // *RST: settings back to their defaults, the error queue kept.
        QVERIFY(ask(*smu, "*RST").isEmpty());
        QCOMPARE(one(*smu, ":OUTP?"), QStringLiteral("0"));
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
        const bool tsp = model.startsWith(QLatin1Char('2')) && model.size() > 4;
        const QString onText = tsp ? QStringLiteral("1.00000e+00") : QStringLiteral("1");
        const QString offText = tsp ? QStringLiteral("0.00000e+00") : QStringLiteral("0");
        QCOMPARE(one(*smu, query.toUtf8()), offText);
        QVERIFY(ask(*smu, on.toUtf8()).isEmpty());
        QCOMPARE(one(*smu, query.toUtf8()), onText);
        QVERIFY(smu->channel(channel)->outputOn);
        for (int other = 1; other <= smu->channelCount(); ++other) {
            if (other != channel)
                QVERIFY(!smu->channel(other)->outputOn);
        }
        QVERIFY(ask(*smu, off.toUtf8()).isEmpty());
        QCOMPARE(one(*smu, query.toUtf8()), offText);
        QCOMPARE(nextErrorCode(*smu), 0);

        // A welded output stays on through the switch-off.
        QVERIFY(smu->configure("stuck-output", std::to_string(channel)));
        ask(*smu, on.toUtf8());
        ask(*smu, off.toUtf8());
        QCOMPARE(one(*smu, query.toUtf8()), onText);
        QVERIFY(!smu->configure("stuck-output", "9"));
        QVERIFY(smu->configure("release-output", std::to_string(channel)));
        ask(*smu, off.toUtf8());
        QCOMPARE(one(*smu, query.toUtf8()), offText);
    }

    void tspNumbersAndErrorQueue()
    {
        auto smu = make("2636B");
        QCOMPARE(one(*smu, "print(errorqueue.count)"), QStringLiteral("0.00000e+00"));
        QCOMPARE(one(*smu, "code, message = errorqueue.next(); print(code, message)"),
                 QStringLiteral("0.00000e+00\tQueue is Empty"));
        QCOMPARE(one(*smu, "print(\"ORV_TSP_SYNC_7\")"), QStringLiteral("ORV_TSP_SYNC_7"));
        QCOMPARE(one(*smu, "print(2.5, 'x', nil, -1e-08)"), QStringLiteral("2.50000e+00\tx\tnil\t-1.00000e-08"));
        QVERIFY(ask(*smu, "format.asciiprecision = 3").isEmpty());
        QCOMPARE(one(*smu, "print(10)"), QStringLiteral("1.00e+01"));
        // Two print calls in one line answer two lines.
        QCOMPARE(ask(*smu, "print(1) print('b')"), (QStringList{"1.00e+00", "b"}));

        for (int i = 0; i < 3; ++i)
            ask(*smu, "nosuch.thing = 1");
        QCOMPARE(one(*smu, "print(errorqueue.count)"), QStringLiteral("3.00e+00"));
        const QString entry = one(*smu, "code, message = errorqueue.next(); print(code, message)");
        QVERIFY2(entry.startsWith(QLatin1String("-2.86e+02\tTSP Runtime error at line 1: attempt to index global 'nosuch'")),
                 qPrintable(entry));
        QVERIFY(ask(*smu, "errorqueue.clear()").isEmpty());
        QCOMPARE(one(*smu, "print(errorqueue.count)"), QStringLiteral("0.00e+00"));
        ask(*smu, "nosuch()");
        QVERIFY(ask(*smu, "*CLS").isEmpty());
        QCOMPARE(one(*smu, "print(errorqueue.count)"), QStringLiteral("0.00e+00"));
    }

    // Lines the instrument does not run, and what is left of them.
    void tspRefusals_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("outputOnAfter");
        QTest::newRow("no channel B on a 2611") << "2611B" << "smub.source.output = smub.OUTPUT_ON" << -286 << false;
        // A syntax error runs nothing of the line, not even what comes before it.
        QTest::newRow("syntax error runs nothing") << "2636B" << "smua.source.output = 1 print(" << -285 << false;
        QTest::newRow("doubled equals") << "2636B" << "smua.source.output == 1" << -285 << false;
        QTest::newRow("unfinished string") << "2636B" << "print(\"abc)" << -285 << false;
        QTest::newRow("control flow is not part of the subset") << "2636B" << "if x then end" << -285 << false;
        QTest::newRow("unknown common command") << "2636B" << "*OPC?" << -285 << false;
        // A run-time error ends the line where it stands.
        QTest::newRow("run-time error keeps what ran before") << "2636B"
                                                               << "smua.source.output = 1; undefinedfn(); smua.source.output = 0"
                                                               << -286 << true;
        QTest::newRow("undefined constant") << "2636B" << "smua.source.output = smua.OUTPUT_MAYBE" << -286 << false;
        QTest::newRow("value not among the constants") << "2636B" << "smua.source.output = 5" << -286 << false;
        QTest::newRow("read-only attribute") << "2636B" << "localnode.model = '2400'" << -286 << false;
        QTest::newRow("2600 has no AUTOZERO_ON") << "2636B" << "smua.measure.autozero = smua.AUTOZERO_ON" << -286 << false;
        QTest::newRow("arithmetic on nil") << "2636B" << "print(-smua.source.nothing)" << -286 << false;
        QTest::newRow("accepted: assignment") << "2611B" << "smua.source.output = smua.OUTPUT_ON" << 0 << true;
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
        QVERIFY(ask(*smu, line.toUtf8()).isEmpty());
        QCOMPARE(smu->channel(1)->outputOn, outputOnAfter);
        QCOMPARE(nextErrorCode(*smu), code);
        QCOMPARE(nextErrorCode(*smu), 0);
    }

    void tspPrompts()
    {
        auto smu = make("2614B");
        QCOMPARE(ask(*smu, "localnode.prompts = 1"), QStringList{"TSP>"});
        QCOMPARE(ask(*smu, "print(1)"), (QStringList{"1.00000e+00", "TSP>"}));
        QCOMPARE(ask(*smu, "bogus()"), QStringList{"TSP?"});
        QCOMPARE(ask(*smu, "errorqueue.clear() localnode.prompts = 0"), QStringList{});
    }

    void scpiPatterns()
    {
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
        QVERIFY(!p.match(header({{"SOUR", -1}, {"VOLT", 2}})).matched);
        QVERIFY(!p.match(header({{"SOURC", -1}, {"VOLT", -1}})).matched);
        QVERIFY(!p.match(header({{"SOUR", -1}})).matched);
        QVERIFY(scpiKeywordMatches("MAXimum", "max"));
        QVERIFY(!scpiKeywordMatches("MAXimum", "maxi"));
    }
};

ORV_TEST_GUILESS_MAIN(TestSmuPersonalities)
#include "tst_smupersonalities.moc"
