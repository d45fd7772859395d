// The source-meter driver's parts that need no instrument: the owner
// registry, output-off confirmation over a scripted control, the ON/OFF
// parser, the range check, identity parsing and the 2600 model table, the
// command bytes and the reading fill.

#include "sourcemeter/SourceMeterIdentity.h"
#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterOutputControl.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/support/TestMain.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// A control whose every answer the test sets.
class ScriptedControl : public SourceMeterOutputControl
{
public:
    // Answer of isConnected before any read-back has run; each confirmOutputOff_data row sets it
    // from its "connected" column.
    bool connected = true;
    bool connectedAfterRead = true;   // what isConnected says once the read-back ran
    // Returned by isLinkLost unchanged; the rows use it to tell a link that broke earlier from one
    // that was never opened.
    bool lost = false;
    // Result of the output-off command; when false, offError goes to the caller's error pointer if
    // one is given.
    bool offOk = true;
    QString offError;
    bool readOk = true;
    bool readOn = false;
    QString readError;
    // Counters the test checks after each call: offCalls must equal the row's expected count, and
    // readCalls may be at most one.
    int offCalls = 0;
    int readCalls = 0;

    // The answer switches once queryOutputEnabled has run, so a row can model a link that drops
    // during the read-back ("link broke during the check" sets connectedAfter to false).
    bool isConnected() const override { return readCalls > 0 ? connectedAfterRead : connected; }
    bool isLinkLost() const override { return lost; }
    // Counts the call and reports offOk; the error text is written only on failure and only
    // through a non-null pointer, so a success leaves the caller's string as it was.
    bool setOutputEnabled(bool on, QString *error) override
    {
        // Every call the helper makes through this control is expected to switch the output off; a
        // request to switch it on trips the assertion in debug builds.
        Q_ASSERT(!on);
        ++offCalls;
        if (!offOk && error)
            *error = offError;
        return offOk;
    }
    // On failure the readError text goes to a non-null error pointer and *on is left unwritten; on
    // success *on takes readOn.
    bool queryOutputEnabled(bool *on, QString *error) override
    {
        ++readCalls;
        if (!readOk) {
            if (error)
                *error = readError;
            return false;
        }
        *on = readOn;
        return true;
    }
};

} // namespace

// Each private slot is a Qt Test case; each _data slot fills rows that QFETCH reads in the slot of
// the same name without the suffix.
class TestSourceMeterHelpers : public QObject
{
    Q_OBJECT

private slots:
    // Works on the process-wide owner name: the registry must start empty, and the slot ends with
    // a release, so later cases find it free.
    void ownerRegistry()
    {
        QVERIFY(sourceMeterOwner().isEmpty());
        // An empty name on a free registry succeeds and leaves it free.
        QVERIFY(tryAcquireSourceMeter(QString()));
        QVERIFY(sourceMeterOwner().isEmpty());
        // With no owner, an empty name counts as the owner.
        QVERIFY(isSourceMeterOwner(QString()));

        QVERIFY(tryAcquireSourceMeter(QStringLiteral("SourceMeterForm")));
        // Acquiring again under the name that already holds it succeeds rather than being refused
        // as a second holder.
        QVERIFY(tryAcquireSourceMeter(QStringLiteral("SourceMeterForm")));
        QCOMPARE(sourceMeterOwner(), QStringLiteral("SourceMeterForm"));
        QVERIFY(!tryAcquireSourceMeter(QStringLiteral("SMUDeviceForm")));
        QVERIFY(!tryAcquireSourceMeter(QStringLiteral("sourcemeterform")));   // case matters
        QVERIFY(!isSourceMeterOwner(QStringLiteral("SMUDeviceForm")));
        // A release by a non-owner, or by a name that differs only by a trailing blank, is ignored
        // and the owner stays.
        releaseSourceMeter(QStringLiteral("SMUDeviceForm"));
        releaseSourceMeter(QStringLiteral("SourceMeterForm "));
        QCOMPARE(sourceMeterOwner(), QStringLiteral("SourceMeterForm"));
        // Holding does not nest: one release frees it.
        releaseSourceMeter(QStringLiteral("SourceMeterForm"));
        QVERIFY(sourceMeterOwner().isEmpty());
        // After that single release, another name can take the registry.
        QVERIFY(tryAcquireSourceMeter(QStringLiteral("SMUDeviceForm")));
        releaseSourceMeter(QStringLiteral("SMUDeviceForm"));
    }

    // The first columns set ScriptedControl's fields; the rest give the expected result: state as
    // the int of the result's enum (0, 1 and 2 appear), message, linkLost and how many off
    // commands were sent.
    void confirmOutputOff_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<bool>("offOk");
        QTest::addColumn<QString>("offError");
        QTest::addColumn<bool>("readOk");
        QTest::addColumn<bool>("readOn");
        QTest::addColumn<QString>("readError");
        QTest::addColumn<bool>("connectedAfter");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("linkLost");
        QTest::addColumn<int>("offCalls");

        // The unreachable texts come from SourceMeterOutputTexts, so these rows match whatever
        // those constants hold.
        const QString notConnected = QString::fromUtf8(SourceMeterOutputTexts::NotConnected);
        const QString linkLost = QString::fromUtf8(SourceMeterOutputTexts::LinkLost);
        // Not connected and no link loss: no off command is sent (offCalls 0), state is 2 and
        // linkLost is false.
        QTest::newRow("never connected") << false << false << true << "" << true << false << "" << false << 2
                                         << notConnected << false << 0;
        // A link that broke earlier: nothing is sent, so the state cannot be
        // confirmed (no word of a switch-off), and the caller learns that the
        // output may still be on.
        QTest::newRow("lost before the check") << false << true << true << "" << true << false << "" << false << 2
                                               << notConnected << true << 0;
        // The off command is sent once and the output reads back off: state 0 with an empty
        // message.
        QTest::newRow("off and read back off") << true << false << true << "" << true << false << "" << true << 0 << ""
                                               << false << 1;
        // A failed off command alone does not fail the check; the read-back decides, and reading
        // back off gives state 0 with no message.
        QTest::newRow("off command failed, read back off") << true << false << false << "E" << true << false << ""
                                                           << true << 0 << "" << false << 1;
        // Still on at read-back gives state 1, with the message built as the off command's error
        // text, a space, then the still-enabled sentence.
        QTest::newRow("still on") << true << false << false << "E" << true << true << "" << true << 1
                                  << "E Output is still enabled after the output-off command." << false << 1;
        // When the failed off command gave an empty error, a fixed sentence takes the place of the
        // device details ahead of the still-enabled text.
        QTest::newRow("still on, off command silent") << true << false << false << "" << true << true << "" << true
                                                      << 1
                                                      << "Output-off command failed without device details. "
                                                         "Output is still enabled after the output-off command."
                                                      << false << 1;
        // A failed read-back gives state 1 with the read error as the whole message.
        QTest::newRow("read-back timed out") << true << false << true << "" << false << false << "T" << true << 1 << "T"
                                             << false << 1;
        // An empty read error is replaced by the fixed read-back sentence.
        QTest::newRow("read-back failed silently") << true << false << true << "" << false << false << "" << true << 1
                                                   << "Output state readback failed without device details." << false
                                                   << 1;
        // The read fails and isConnected turns false afterwards: state 2, the LinkLost text and
        // linkLost true, even though one off command was sent.
        QTest::newRow("link broke during the check") << true << false << true << "" << false << false << "X" << false
                                                     << 2 << linkLost << true << 1;
    }
    // Each row builds a fresh control, so both counters start at zero.
    void confirmOutputOff()
    {
        QFETCH(bool, connected);
        QFETCH(bool, lost);
        QFETCH(bool, offOk);
        QFETCH(QString, offError);
        QFETCH(bool, readOk);
        QFETCH(bool, readOn);
        QFETCH(QString, readError);
        QFETCH(bool, connectedAfter);
        QFETCH(int, state);
        QFETCH(QString, message);
        QFETCH(bool, linkLost);
        QFETCH(int, offCalls);
        ScriptedControl c;
        c.connected = connected;
        c.lost = lost;
        c.offOk = offOk;
        c.offError = offError;
        c.readOk = readOk;
        c.readOn = readOn;
        c.readError = readError;
        c.connectedAfterRead = connectedAfter;
        // Only the abstract control pointer is passed, so the helper sees the scripted answers
        // through the virtual overrides.
        const SourceMeterOutputOffResult r = confirmSourceMeterOutputOff(&c);
        QCOMPARE(r.state, state);
        QCOMPARE(r.message, message);
        QCOMPARE(r.linkLost, linkLost);
        QCOMPARE(c.offCalls, offCalls);
        QVERIFY(c.readCalls <= 1);   // one read-back, no retry
    }

    // A null control is handled without any call: the unreachable state, the not-connected message
    // and no link loss.
    void confirmWithoutControl()
    {
        const SourceMeterOutputOffResult r = confirmSourceMeterOutputOff(nullptr);
        QCOMPARE(r.state, int(SourceMeterOutputOffResult::OutputOffUnreachable));
        QCOMPARE(r.message, QStringLiteral("Source meter is not connected; output state cannot be confirmed."));
        QVERIFY(!r.linkLost);
    }

    // readOutputState maps a null or disconnected control to unknown, and otherwise turns one read
    // into on, off or read-failed.
    void outputStateReadBack()
    {
        QCOMPARE(readOutputState(nullptr).state, int(SourceMeterOutputStateResult::OutputStateUnknown));
        ScriptedControl c;
        c.connected = false;
        QCOMPARE(readOutputState(&c).state, int(SourceMeterOutputStateResult::OutputStateUnknown));
        // The connection check comes first, so a disconnected control is never queried.
        QCOMPARE(c.readCalls, 0);
        c.connected = true;
        c.readOn = true;
        QCOMPARE(readOutputState(&c).state, int(SourceMeterOutputStateResult::OutputStateOn));
        c.readOn = false;
        QCOMPARE(readOutputState(&c).state, int(SourceMeterOutputStateResult::OutputStateOff));
        // readError is still empty here, so the fixed fallback sentence is expected.
        c.readOk = false;
        SourceMeterOutputStateResult r = readOutputState(&c);
        QCOMPARE(r.state, int(SourceMeterOutputStateResult::OutputStateReadFailed));
        QCOMPARE(r.message, QStringLiteral("Output state readback failed without device details."));
        c.readError = QStringLiteral("timeout");
        // A non-empty device error is passed through unchanged as the message.
        QCOMPARE(readOutputState(&c).message, QStringLiteral("timeout"));
    }

    // Blanks around the text are trimmed and the words ON and OFF are taken in either case.
    // Numeric replies count only when they equal 1 or 0: "1.000E+00" is on and "+0" is off, while
    // "0.5", "2", inf and nan are refused.
    void onOffParser_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("on");
        QTest::newRow("on with blanks") << " on " << true << true;
        QTest::newRow("OFF") << "OFF" << true << false;
        QTest::newRow("1") << "1" << true << true;
        QTest::newRow("0") << "0" << true << false;
        QTest::newRow("NR3 one") << "1.000E+00" << true << true;
        QTest::newRow("TSP zero") << "0.00000e+00" << true << false;
        QTest::newRow("+0") << "+0" << true << false;
        QTest::newRow("2") << "2" << false << false;
        QTest::newRow("0.5") << "0.5" << false << false;
        QTest::newRow("TRUE") << "TRUE" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("inf") << "inf" << false << false;
        QTest::newRow("nan") << "nan" << false << false;
    }
    // value starts as the opposite of the expected result, so a refused text must leave it
    // untouched and an accepted one must overwrite it.
    void onOffParser()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(bool, on);
        bool value = !on;
        const bool untouched = value;
        QCOMPARE(parseOnOff(text, &value), accepted);
        QCOMPARE(value, accepted ? on : untouched);
        // A null output pointer makes every text fail, valid ones included.
        QVERIFY(!parseOnOff(text, nullptr));
    }

    // The protection may be at most 1.05 times the fixed range: 0.1 × 1.05 = 0.105 passes and
    // 0.10500001 fails. Zero or infinite values are refused with their own text.
    void fixedRangeProtection_data()
    {
        QTest::addColumn<double>("range");
        QTest::addColumn<double>("protection");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("at 1.05") << 0.1 << 0.105 << true << "";
        QTest::newRow("just above") << 0.1 << 0.10500001 << false
                                    << "Keithley 2400/2450 固定测量量程与保护值不兼容：固定测量量程=0.1，保护值=0.10500001，"
                                       "当前量程允许的最大保护值=0.105。请选择自动量程、增大固定量程或降低保护值。";
        // A range of -0.1 with a protection of 0.1 passes, because only the magnitudes are
        // compared.
        QTest::newRow("signs ignored") << -0.1 << 0.1 << true << "";
        QTest::newRow("zero range") << 0.0 << 0.1 << false << "固定测量量程和保护值必须为有效正数";
        QTest::newRow("zero protection") << 1.0 << 0.0 << false << "固定测量量程和保护值必须为有效正数";
        QTest::newRow("infinite") << inf << 0.1 << false << "固定测量量程和保护值必须为有效正数";
    }
    // error starts as "old" and a passing check is expected to give "", so a pass must clear the
    // text rather than leave it.
    void fixedRangeProtection()
    {
        QFETCH(double, range);
        QFETCH(double, protection);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QString error = QStringLiteral("old");
        QCOMPARE(checkFixedRangeProtection(range, protection, &error), ok);
        QCOMPARE(error, text);
        // With a null error pointer the verdict stays the same.
        QCOMPARE(checkFixedRangeProtection(range, protection, nullptr), ok);
    }

    // The leading blank is trimmed from the first field, and the first three comma-separated
    // fields fill manufacturer, model and serial.
    void identityFields()
    {
        SourceMeterIdentity id = parseIdentityFields(
            QStringLiteral(" KEITHLEY INSTRUMENTS INC.,MODEL 2400,1248014,C30   Mar 17 2006 09:29:29/A02  /K/J\r"));
        QCOMPARE(id.manufacturer, QStringLiteral("KEITHLEY INSTRUMENTS INC."));
        QCOMPARE(id.model, QStringLiteral("MODEL 2400"));
        QCOMPARE(id.serialNumber, QStringLiteral("1248014"));
        // A reply without a comma fills only the manufacturer.
        id = parseIdentityFields(QStringLiteral("2600"));
        QCOMPARE(id.manufacturer, QStringLiteral("2600"));
        QVERIFY(id.model.isEmpty() && id.serialNumber.isEmpty());
        // joinIdentityFields skips empty fields, so "A,,C" joins back as "A,C".
        id = parseIdentityFields(QStringLiteral("A,,C"));
        QCOMPARE(joinIdentityFields(id), QStringLiteral("A,C"));
        // makeTsp2600Identity trims both inputs and supplies the manufacturer text itself.
        id = makeTsp2600Identity(QStringLiteral(" 2636B "), QStringLiteral("4321 "));
        QCOMPARE(joinIdentityFields(id), QStringLiteral("KEITHLEY INSTRUMENTS INC.,2636B,4321"));
        // formatIoCount prints the count as it is, negatives included.
        QCOMPARE(formatIoCount(-1), QStringLiteral("-1"));
        QCOMPARE(formatIoCount(57), QStringLiteral("57"));
    }

    // The lookup is expected to accept a "Model " or "keithley-" prefix and a letter suffix. row
    // is the entry's modelName, and an empty row means no entry: "2036" is expected to find the
    // 2636 entry, and 2450 finds none.
    void modelTable_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("smub");
        QTest::newRow("Model 2636B") << "Model 2636B" << "Keithley2636" << true;
        QTest::newRow("keithley-2611") << "keithley-2611" << "Keithley2611" << false;
        QTest::newRow("2036") << "2036" << "Keithley2636" << true;
        QTest::newRow("2614A") << "2614A" << "Keithley2614" << true;
        QTest::newRow("short name") << "2611" << "Keithley2611" << false;
        QTest::newRow("2450") << "MODEL 2450" << "" << false;
        QTest::newRow("empty") << " - " << "" << false;
    }
    // isTsp2600Model must agree with whether an entry was found; smub says whether channel B is
    // supported.
    void modelTable()
    {
        QFETCH(QString, model);
        QFETCH(QString, row);
        QFETCH(bool, smub);
        const Tsp2600ModelInfo *info = findTsp2600Model(model);
        QCOMPARE(info ? info->modelName : QString(), row);
        QCOMPARE(isTsp2600Model(model), !row.isEmpty());
        QCOMPARE(tsp2600SupportsSmub(model), smub);
        // normalizeModelName trims, upper-cases and drops the hyphen: " keithley-2611b " becomes
        // "KEITHLEY2611B".
        QCOMPARE(normalizeModelName(QStringLiteral(" keithley-2611b ")), QStringLiteral("KEITHLEY2611B"));
    }

    // Channel names are trimmed and case-insensitive, "a" and "smua" forms both resolve, and an
    // empty channel means smua. The resolved name is empty whenever an error text is expected.
    void channelResolution_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("error");
        QTest::newRow("B on a 2611B") << "B" << "2611B" << "" << "Keithley2611 不支持 SMUB";
        QTest::newRow("smub on a 2614") << "smub" << "2614" << "smub" << "";
        QTest::newRow("empty is A") << "" << "2636B" << "smua" << "";
        QTest::newRow("a") << " A " << "2611" << "smua" << "";
        QTest::newRow("c") << "c" << "2636" << "" << "无效通道: c";
        QTest::newRow("unknown model") << "a" << "2450" << "" << "不支持的 Keithley 2600 系列型号: 2450";
    }
    // text starts as "old", so a success must clear it to empty.
    void channelResolution()
    {
        QFETCH(QString, channel);
        QFETCH(QString, model);
        QFETCH(QString, resolved);
        QFETCH(QString, error);
        QString text = QStringLiteral("old");
        QCOMPARE(resolveTsp2600Channel(channel, model, &text), resolved);
        QCOMPARE(text, error);
    }

    // isB2900TwoChannelModel ignores case; B2912A and B2902B count as two-channel and B2901A does
    // not.
    void keysightChannels()
    {
        QVERIFY(isB2900TwoChannelModel(QStringLiteral("b2912a")));
        QVERIFY(isB2900TwoChannelModel(QStringLiteral("B2902B")));
        QVERIFY(!isB2900TwoChannelModel(QStringLiteral("B2901A")));
    }

    // Any trailing line breaks are stripped and the protocol's terminator appended: carriage
    // return for SCPI2400, line feed for SCPI2450 and TSP2600. The text is encoded as UTF-8, so µ
    // becomes the bytes C2 B5.
    void commandBytes()
    {
        QCOMPARE(SourceMeterOperation::buildCommandBytes(QStringLiteral(":OUTP OFF\n"), SCPI2400),
                 QByteArray(":OUTP OFF\r"));
        QCOMPARE(SourceMeterOperation::buildCommandBytes(QStringLiteral(":OUTP OFF"), SCPI2400), QByteArray(":OUTP OFF\r"));
        QCOMPARE(SourceMeterOperation::buildCommandBytes(QStringLiteral(":OUTP OFF\r\n\n"), SCPI2450),
                 QByteArray(":OUTP OFF\n"));
        QCOMPARE(SourceMeterOperation::buildCommandBytes(QStringLiteral("print(\"µ\")"), TSP2600),
                 QByteArray("print(\"\xC2\xB5\")\n"));
        // Protocol names are looked up by integer code; codes 2 and 7 are the two checked.
        QCOMPARE(sourceMeterProtocolName(2), QStringLiteral("SCPI_KEYSIGHT_B2900"));
        QCOMPARE(sourceMeterProtocolName(7), QStringLiteral("SCPI2450"));
    }

    // fillReading copies the voltage into every voltage field and the current into both current
    // fields, and derives resistance as voltage over current: 1.5 / 0.003 = 500.
    void readingFill()
    {
        SourceMeterReading r;
        r.sourceCurrent = 9;
        // false selects voltage sourcing, so sourceVoltage takes 1.5 while sourceCurrent keeps the
        // 9 set above.
        SourceMeterOperation::fillReading(&r, false, 1.5, 0.003, QStringLiteral("OK"));
        QCOMPARE(r.voltage, 1.5);
        QCOMPARE(r.readVoltage, 1.5);
        QCOMPARE(r.measVoltage, 1.5);
        QCOMPARE(r.current, 0.003);
        QCOMPARE(r.measCurrent, 0.003);
        QCOMPARE(r.sourceVoltage, 1.5);
        QCOMPARE(r.sourceCurrent, 9.0);   // the other sourced field keeps its value
        QCOMPARE(r.resistance, 500.0);
        QCOMPARE(r.status, QStringLiteral("OK"));
        // With the flag true the sourced current is written; for a current of 1e-12 the resistance
        // is expected to be 0 rather than 2e12.
        SourceMeterOperation::fillReading(&r, true, 2.0, 1e-12, QString());
        QCOMPARE(r.sourceCurrent, 1e-12);
        QCOMPARE(r.resistance, 0.0);
        // A null reading must be accepted without a crash.
        SourceMeterOperation::fillReading(nullptr, true, 1, 1, QString());
    }

    // The driver never connected: the log tag stays pending and the channel is smua. Every device
    // call fails with the not-connected text, which lastError also holds, and the error queue
    // reads as empty.
    void idleDriver()
    {
        SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
        QCOMPARE(driver.operationLogTag(), QStringLiteral("sourcemeter-pending"));
        QVERIFY(!driver.isConnected());
        QVERIFY(!driver.isLinkLost());
        QCOMPARE(driver.channel(), QStringLiteral("smua"));
        QString error;
        QVERIFY(!driver.sendCommand(QStringLiteral("*CLS"), &error));
        QCOMPARE(error, QStringLiteral("源表未连接"));
        QVERIFY(!driver.checkErrorQueue(&error));
        QCOMPARE(driver.lastError(), QStringLiteral("源表未连接"));
        QVERIFY(driver.readErrorQueue(4).isEmpty());
        // The driver serves as a SourceMeterOutputControl, so the same helpers run against it;
        // unconnected, it gives unknown and unreachable, with no link-loss flag.
        QCOMPARE(readOutputState(&driver).state, int(SourceMeterOutputStateResult::OutputStateUnknown));
        const SourceMeterOutputOffResult off = confirmSourceMeterOutputOff(&driver);
        QCOMPARE(off.state, int(SourceMeterOutputOffResult::OutputOffUnreachable));
        QVERIFY(!off.linkLost);
        // The channel is kept until a connect; on a model without channel B
        // "b" is refused.
        QVERIFY(driver.setChannel(QStringLiteral("A")));
        QVERIFY(!driver.setChannel(QStringLiteral("b"), &error));
        // No model is known yet, so the message begins with an empty model name, hence the leading
        // blank.
        QCOMPARE(error, QStringLiteral(" 不支持 SMUB"));
        QVERIFY(!driver.setChannel(QStringLiteral("x"), &error));
        QCOMPARE(error, QStringLiteral("无效通道: x"));
        // Nothing held, so nothing to release.
        driver.disconnectDevice();
        // Disconnecting an idle driver clears lastError, which held the not-connected text.
        QVERIFY(driver.lastError().isEmpty());
    }
    // The set values of a sweep, from its type, point count, step and list.
    void sweepPoints_data()
    {
        // type 0 is a linear sweep and 1 a list sweep in these rows; count is the point count.
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<double>>("list");
        QTest::addColumn<QList<double>>("points");
        const QList<double> none;
        // With a point count above one the step is ignored: five points from 0 to 1 are spaced
        // 0.25 apart.
        QTest::newRow("linear by count") << 0 << 0.0 << 1.0 << 0.1 << 5 << none << QList<double>{0, 0.25, 0.5, 0.75, 1};
        // A downward span works the same way: three points from 2 to -2 step by -2.
        QTest::newRow("by count, downwards") << 0 << 2.0 << -2.0 << 0.0 << 3 << none << QList<double>{2, 0, -2};
        // Accumulated steps, and the stop appended when the last one falls short.
        QTest::newRow("by step 0.3") << 0 << 0.0 << 1.0 << 0.3 << 1 << none
                                     << QList<double>{0, 0.3, 0.6, 0.3 + 0.3 + 0.3, 1};
        // A point count of 0 or 1 switches to stepping. The step's magnitude is used and the
        // direction comes from start and stop, so -0.3 gives the same points as 0.3.
        QTest::newRow("the step's sign does not count") << 0 << 0.0 << 1.0 << -0.3 << 0 << none
                                                        << QList<double>{0, 0.3, 0.6, 0.3 + 0.3 + 0.3, 1};
        // Going from 1 down to 0 by 0.5 reaches the stop exactly, so nothing is appended.
        QTest::newRow("downwards by step") << 0 << 1.0 << 0.0 << 0.5 << 1 << none << QList<double>{1, 0.5, 0};
        // A zero step yields only the start value.
        QTest::newRow("no step") << 0 << 0.7 << 5.0 << 0.0 << 1 << none << QList<double>{0.7};
        // Equal start and stop also yield a single point.
        QTest::newRow("start equals stop") << 0 << 2.0 << 2.0 << 0.5 << 1 << none << QList<double>{2};
        // A list sweep returns listValues unchanged, with order and duplicates kept, whatever
        // start, stop, step and count say.
        QTest::newRow("list as given") << 1 << 0.0 << 9.0 << 0.1 << 11 << QList<double>{3, -1, 3} << QList<double>{3, -1, 3};
        // An empty list gives an empty sweep; there is no fallback to the linear points.
        QTest::newRow("empty list") << 1 << 0.0 << 9.0 << 0.1 << 11 << none << none;
    }
    void sweepPoints()
    {
        QFETCH(int, type);
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(double, step);
        QFETCH(int, count);
        QFETCH(QList<double>, list);
        QFETCH(QList<double>, points);
        SourceMeterSweepConfig c;
        c.sweepType = type;
        c.start = start;
        c.stop = stop;
        c.step = step;
        c.pointCount = count;
        c.listValues = list;
        QCOMPARE(SourceMeterOperation::buildSweepPoints(c), points);
    }

    void sweepPointsByStepTenth()
    {
        // Eleven accumulated values; the last lies just below 1 and counts as
        // the stop, so no extra 1 is appended.
        SourceMeterSweepConfig c;
        // Only stop, step and count are set; the other fields keep SourceMeterSweepConfig's
        // defaults.
        c.stop = 1;
        c.step = 0.1;
        c.pointCount = 0;
        const QList<double> points = SourceMeterOperation::buildSweepPoints(c);
        QCOMPARE(points.size(), 11);
        // The eleven accumulated values end slightly below 1 in doubles; the test requires that
        // last value to stay below 1 yet fuzzy-equal to it, so it stands as the stop.
        QVERIFY(points.last() < 1.0);
        QVERIFY(qFuzzyCompare(points.last(), 1.0));
    }

    // The limit is ±20 V with a tiny tolerance: 20.0000000000005 passes and 20.0001 fails. The
    // message prints the label and the value as given.
    void safetyLimit_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("exactly 20 V") << 20.0 << "";
        QTest::newRow("-20 V") << -20.0 << "";
        QTest::newRow("within the tolerance") << 20.0000000000005 << "";
        QTest::newRow("20.0001 V") << 20.0001 << "Sweep voltage exceeds 20 V safety limit: 20.0001 V";
        QTest::newRow("-25 V") << -25.0 << "Sweep voltage exceeds 20 V safety limit: -25 V";
    }
    // Both strings start as "untouched": a pass must leave them so, and a refusal writes the same
    // text into both.
    void safetyLimit()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QString last = QStringLiteral("untouched");
        QString error = QStringLiteral("untouched");
        QCOMPARE(rejectUnsafeVoltage(value, QStringLiteral("Sweep voltage"), &last, &error), text.isEmpty());
        QCOMPARE(error, text.isEmpty() ? QStringLiteral("untouched") : text);
        QCOMPARE(last, error);
        // Null pointers are allowed and do not change the verdict.
        QVERIFY(rejectUnsafeVoltage(value, QStringLiteral("x"), nullptr, nullptr) == text.isEmpty());
    }

    void refusedBeforeTraffic()
    {
        // Not connected: a refused voltage fails with the limit's text, not
        // with "not connected", and the current settings are not limited.
        SourceMeterOperation driver(QStringLiteral("SourceMeterForm"));
        QString error;
        // The limit check runs before the connection check. For setSourceLevel and setSourceRange
        // a first argument of 0 is checked as volts; for setCompliance and setMeasureRange it is
        // 1.
        QVERIFY(!driver.setSourceLevel(0, 20.0001, &error));
        QCOMPARE(error, QStringLiteral("Sweep voltage exceeds 20 V safety limit: 20.0001 V"));
        QCOMPARE(driver.lastError(), error);
        // In this mode 25 is not a voltage, so no limit applies and the not-connected text
        // follows.
        QVERIFY(!driver.setSourceLevel(1, 25.0, &error));
        QCOMPARE(error, QStringLiteral("源表未连接"));
        QVERIFY(!driver.setCompliance(1, 21, &error));
        QCOMPARE(error, QStringLiteral("Voltage compliance exceeds 20 V safety limit: 21 V"));
        QVERIFY(!driver.setCompliance(0, 21, &error));
        QCOMPARE(error, QStringLiteral("源表未连接"));
        QVERIFY(!driver.setMeasureRange(1, 200, &error));
        QCOMPARE(error, QStringLiteral("Measure voltage range exceeds 20 V safety limit: 200 V"));
        QVERIFY(!driver.setSourceRange(0, -21, &error));
        QCOMPARE(error, QStringLiteral("Source voltage range exceeds 20 V safety limit: -21 V"));
        // setSourceVoltageLevel is checked against the voltage limit with no mode argument.
        QVERIFY(!driver.setSourceVoltageLevel(30, &error));
        QCOMPARE(error, QStringLiteral("Voltage level exceeds 20 V safety limit: 30 V"));
        // A sweep step with a refused level is a point with that text and no
        // numbers.
        const SourceMeterSweepPoint p = driver.applySweepPoint(0, 25, 0, &error);
        // setValue keeps the requested 25, the status holds the limit text, the measured fields
        // stay zero and the timestamp is invalid.
        QCOMPARE(p.setValue, 25.0);
        QCOMPARE(p.status, QStringLiteral("Sweep voltage exceeds 20 V safety limit: 25 V"));
        QCOMPARE(p.voltage, 0.0);
        QCOMPARE(p.current, 0.0);
        QCOMPARE(p.resistance, 0.0);
        QVERIFY(!p.timestamp.isValid());
        // Without an error pointer the point's status is the fixed 设定输出失败 text instead of the
        // limit message.
        QCOMPARE(driver.applySweepPoint(0, 25, 0).status, QStringLiteral("设定输出失败"));
    }
};

// Runs the test class through the project's main macro without a GUI; the moc include supplies the
// Q_OBJECT code for a class defined in this .cpp file.
ORV_TEST_GUILESS_MAIN(TestSourceMeterHelpers)
#include "tst_sourcemeterhelpers.moc"
