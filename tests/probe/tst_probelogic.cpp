// The probe station's plain logic: Modbus frames and reply checks, the
// control-owner arbiter, the relay self-test sequence against fake hooks and
// its verdict texts, the lamp, and the small rules of the panel.
#include "probe/IndicatorLabel.h"
#include "probe/ProbeControlOwner.h"
#include "probe/ProbeDeviceForm.h"
#include "probe/ProbeModbus.h"
#include "probe/ProbeSelfTest.h"
#include "tests/support/TestMain.h"

#include <QImage>
#include <QTest>

using namespace ProbeModbus;
using O = ProbeControlOwner;
using CS = ProbeSelfTestChannelState;

Q_DECLARE_METATYPE(ProbeModbus::ReplyCheck)

namespace {

// Strips the spaces and then reads the rest as hex, so table rows can be written one byte per
// group. For example, "01 0F" becomes the two bytes 0x01 and 0x0F. Text that is not hex is not
// reported as an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A relay box in memory behind the self-test hooks.
struct FakeBox {
    // Number of relays the box pretends to have. It is read only by the final-read override, which
    // fires once the channel with this number has been switched off. It must match the count
    // passed to runProbeSelfTest for the override to apply.
    int channels = 8;
    // Bit mask of the relays that are on; bit n-1 stands for relay n. allOff clears it and
    // readStatus reports it.
    int states = 0;
    int stuckOff = 0;       // relays that never switch on (bit mask)
    int stuckNeighbour = 0; // switched on together with relay 1 (bit mask)
    // Compared with lastChannel, which only advances on a successful off command. The default of
    // 1000 keeps the box connected for any channel count used here.
    int connectedUntilChannel = 1000;   // isConnected false once this channel has run
    // Number of the last channel whose off command succeeded. A failed off returns before this is
    // set.
    int lastChannel = 0;
    int finalReadOverride = -1;         // the read after the last channel
    // An "on:c" or "off:c" key makes setChannel fail before touching any state. An "onread:c" or
    // "offread:c" key makes readStatus fail when the call just before it was the on or off command
    // of channel c.
    QSet<QString> failing;              // "on:3", "off:3", "onread:3", "offread:2"
    // Ordered log of hook calls. readStatus decides which phase it is in from the last entry, so
    // the logging order inside each hook matters.
    QStringList calls;
    // Each (channel, state) pair the runner reports, in the order reported.
    QList<QPair<int, CS>> progress;
    // Each wait the runner asks for, recorded without sleeping so the sequence runs at once.
    QList<int> sleeps;

    ProbeSelfTestHooks hooks()
    {
        ProbeSelfTestHooks h;
        // Becomes false right after the off command of channel connectedUntilChannel. The runner
        // therefore sees the loss before the next channel starts.
        h.isConnected = [this] { return lastChannel < connectedUntilChannel; };
        // Always succeeds and clears every bit, including any stuck-neighbour bit.
        h.allOff = [this] {
            calls << QStringLiteral("allOff");
            states = 0;
            return true;
        };
        // Logs the call before checking for failure, so a failed command still shows in calls and
        // tests can locate it.
        h.setChannel = [this](int c, bool on) {
            calls << QStringLiteral("%1:%2").arg(on ? "on" : "off").arg(c);
            if (failing.contains(QStringLiteral("%1:%2").arg(on ? "on" : "off").arg(c)))
                return false;
            // Channel numbers are 1-based. For example, channel 3 gives bit 0x04.
            const int bit = 1 << (c - 1);
            // A stuck-off relay never gets its bit. With stuckOff 0x04, "on:3" leaves states
            // unchanged, so the following read disagrees with the command.
            if (on && !(stuckOff & bit))
                states |= bit;
            // Relay 1 drags the neighbour mask with it. With neighbour 0x04, "on:1" leaves states
            // at 0x05.
            if (on && c == 1)
                states |= stuckNeighbour;
            // An off command clears the relay's own bit and, for relay 1, the neighbour bits as
            // well. A neighbour therefore never outlives relay 1.
            if (!on)
                states &= ~(bit | (c == 1 ? stuckNeighbour : 0));
            if (!on)
                lastChannel = c;
            return true;
        };
        // Works out its failure key from the call that came before it. After "on:5" the key is
        // "onread:5"; after "off:2" it is "offread:2". After "allOff", section(':', 1) is empty,
        // which gives channel 0, so the key becomes "offread:0" and no table key matches it.
        h.readStatus = [this](int *s) {
            const bool onPhase = !calls.isEmpty() && calls.last().startsWith(QLatin1String("on:"));
            const QString key = QStringLiteral("%1read:%2")
                                    .arg(onPhase ? "on" : "off")
                                    .arg(calls.isEmpty() ? 0 : calls.last().section(':', 1).toInt());
            // Logged before the failure check, so a failed read still counts in calls and in the
            // call total.
            calls << QStringLiteral("read");
            if (failing.contains(key))
                return false;
            *s = states;
            // Replaces only the read that comes right after the all-off that follows the last
            // channel. calls[size - 2] is the entry just before the "read" appended above. The
            // size guard keeps that index valid for the first reads.
            if (finalReadOverride >= 0 && lastChannel == channels && calls.size() > 2
                && calls[calls.size() - 2] == QLatin1String("allOff"))
                *s = finalReadOverride;
            return true;
        };
        // Records the requested wait and returns at once.
        h.sleepMs = [this](int ms) { sleeps << ms; };
        h.progress = [this](int c, CS s) { progress << qMakePair(c, s); };
        return h;
    }
};

// Pulls the channel states out in channel order so a whole result can be compared with one list.
QList<CS> statesOf(const ProbeSelfTestResult &r)
{
    QList<CS> out;
    for (const auto &c : r.channels)
        out << c.state;
    return out;
}

} // namespace

class TestProbeLogic : public QObject
{
    Q_OBJECT
private slots:
    // ---- frames -----------------------------------------------------------

    void requestFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("expected");
        // Expected frames are fixed byte strings. They check the builder's field layout and its
        // checksum together.
        QTest::newRow("read slave 1, 8") << readCoilsRequest(1, 8) << hex("01 01 00 00 00 08 3D CC");
        QTest::newRow("read slave 254, 16") << readCoilsRequest(254, 16) << hex("FE 01 00 00 00 10 29 C9");
        QTest::newRow("read 4") << readCoilsRequest(1, 4) << hex("01 01 00 00 00 04 3D C9");
        QTest::newRow("all on 16") << writeAllCoilsRequest(1, 16, true) << hex("01 0F 00 00 00 10 02 FF FF E3 90");
        QTest::newRow("all on 8") << writeAllCoilsRequest(1, 8, true) << hex("01 0F 00 00 00 08 01 FF BE D5");
        QTest::newRow("all off 8") << writeAllCoilsRequest(1, 8, false) << hex("01 0F 00 00 00 08 01 00 FE 95");
        QTest::newRow("all off 4") << writeAllCoilsRequest(1, 4, false) << hex("01 0F 00 00 00 04 01 00 3E 96");
        QTest::newRow("relay 1 on") << writeCoilRequest(1, 0, true) << hex("01 05 00 00 FF 00 8C 3A");
        QTest::newRow("relay 16 off") << writeCoilRequest(1, 15, false) << hex("01 05 00 0F 00 00 FD C9");
        // The expected frame is built with withCrc from the code under test, so this row checks
        // only that 255 is accepted, not the checksum.
        QTest::newRow("slave 255") << writeCoilRequest(255, 2, true) << withCrc(hex("FF 05 00 02 FF 00"));
        // No frame for the broadcast address, nor for one whose low byte
        // would be sent in its place (0x101 went out as slave 1, 0x100 as 0).
        QTest::newRow("broadcast read") << readCoilsRequest(0, 8) << QByteArray();
        QTest::newRow("broadcast relay 3 on") << writeCoilRequest(0, 2, true) << QByteArray();
        QTest::newRow("broadcast all on") << writeAllCoilsRequest(0, 8, true) << QByteArray();
        // Above 255, and at -1 in the row after next, every builder returns an empty QByteArray
        // rather than a frame cut down to one byte.
        QTest::newRow("slave 256") << writeCoilRequest(256, 2, true) << QByteArray();
        QTest::newRow("slave 0x101") << readCoilsRequest(0x101, 8) << QByteArray();
        QTest::newRow("slave -1") << writeAllCoilsRequest(-1, 8, false) << QByteArray();
    }
    void requestFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, expected);
        // Compared as spaced hex text, so a mismatch prints readable bytes.
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    }

    // "123456789" is the standard check input for CRC-16/MODBUS, whose published check value is
    // 0x4B37.
    void crcCheckValue() { QCOMPARE(crc16(QByteArray("123456789")), quint16(0x4B37)); }

    void readReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // The slave and coil count the caller expects. The reply is judged against these, not
        // against its own header.
        QTest::addColumn<int>("slave");
        QTest::addColumn<int>("coils");
        QTest::addColumn<ReplyCheck>("check");
        // The mask written through the out parameter. -1 means the check must leave it untouched.
        QTest::addColumn<int>("mask");
        QTest::newRow("mask 0x05") << hex("01 01 01 05 91 8B") << 1 << 8 << ReplyCheck::Ok << 0x05;
        QTest::newRow("mask 0x0201") << hex("FE 01 02 01 02 2D B9") << 254 << 16 << ReplyCheck::Ok << 0x0201;
        // An empty reply and one too short to hold a header and checksum are both treated as no
        // answer, not as a bad checksum.
        QTest::newRow("nothing") << QByteArray() << 1 << 8 << ReplyCheck::NoReply << -1;
        QTest::newRow("three bytes") << hex("01 01 01") << 1 << 8 << ReplyCheck::NoReply << -1;
        // Same frame as the first row except for the last checksum byte, so only the checksum
        // check can reject it.
        QTest::newRow("bad crc") << hex("01 01 01 05 91 8C") << 1 << 8 << ReplyCheck::BadCrc << -1;
        // A refusal from the expected slave is an Exception, and the mask stays -1.
        QTest::newRow("exception") << hex("01 81 02 C1 91") << 1 << 8 << ReplyCheck::Exception << -1;
        // A refusal from another slave is not this slave's exception; it is rejected as a wrong
        // header.
        QTest::newRow("other slave's exception") << withCrc(hex("02 81 02")) << 1 << 8 << ReplyCheck::WrongHeader << -1;
        QTest::newRow("other slave") << withCrc(hex("02 01 01 00")) << 1 << 8 << ReplyCheck::WrongHeader << -1;
        // A byte count of 0 and a reply one data byte short for 16 relays
        // used to read as "relays off"; both are failed reads now.
        QTest::newRow("byte count 0") << withCrc(hex("01 01 00")) << 1 << 8 << ReplyCheck::WrongLength << -1;
        // With 16 coils the reply must carry two data bytes; one is too few even though its byte
        // count agrees with it.
        QTest::newRow("1 byte for 16") << withCrc(hex("01 01 01 00")) << 1 << 16 << ReplyCheck::WrongLength << -1;
        // The byte count field claims two data bytes but only one follows.
        QTest::newRow("count 2 but 1 byte") << withCrc(hex("01 01 02 00")) << 1 << 16 << ReplyCheck::WrongLength << -1;
        // One data byte more than 8 coils need is also rejected, so length must match exactly.
        QTest::newRow("extra data byte") << withCrc(hex("01 01 01 00 00")) << 1 << 8 << ReplyCheck::WrongLength << -1;
    }
    void readReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, slave);
        QFETCH(int, coils);
        QFETCH(ReplyCheck, check);
        QFETCH(int, mask);
        // Starts at -1 so that every non-Ok row also proves the out parameter was not written.
        int got = -1;
        QCOMPARE(checkReadCoilsReply(reply, slave, coils, &got), check);
        QCOMPARE(got, mask);
    }

    void writeReplies_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<ReplyCheck>("check");
        // The write check judges each reply against the request it answers, so requests are built
        // here with the code under test.
        const QByteArray allOn = writeAllCoilsRequest(1, 16, true);
        const QByteArray relay1 = writeCoilRequest(1, 0, true);
        // The write-multiple reply is accepted although it is an 8-byte frame, shorter than the
        // 11-byte request.
        QTest::newRow("all on accepted") << allOn << hex("01 0F 00 00 00 10 54 07") << ReplyCheck::Ok;
        // A single-coil write is answered by an exact echo of its request.
        QTest::newRow("echo accepted") << relay1 << relay1 << ReplyCheck::Ok;
        // One byte short is classed as no reply, not as a bad checksum.
        QTest::newRow("7 bytes") << relay1 << relay1.left(7) << ReplyCheck::NoReply;
        // A well-formed frame for a different coil is valid but not the echo.
        QTest::newRow("other coil") << relay1 << writeCoilRequest(1, 1, true) << ReplyCheck::NotEcho;
        QByteArray bad = relay1;
        // Flips the lowest bit of the last byte of the 8-byte echo, so only the checksum is wrong.
        bad[7] = char(bad[7] ^ 1);
        QTest::newRow("bad crc") << relay1 << bad << ReplyCheck::BadCrc;
        // Refusals: address, function | 0x80, code, checksum.
        QTest::newRow("relay refused") << relay1 << withCrc(hex("01 85 02")) << ReplyCheck::Exception;
        QTest::newRow("all on refused") << allOn << hex("01 8F 03 04 31") << ReplyCheck::Exception;
        // A refusal naming a different function does not answer this request and is classed as no
        // reply.
        QTest::newRow("refusal of another function") << relay1 << withCrc(hex("01 8F 02")) << ReplyCheck::NoReply;
        QTest::newRow("refusal from another slave") << relay1 << withCrc(hex("02 85 02")) << ReplyCheck::NoReply;
        QByteArray badRefusal = withCrc(hex("01 85 02"));
        // Flips a bit in the last byte of the 5-byte refusal. A refusal that fails its checksum is
        // classed as no reply, unlike a bad echo, which gives BadCrc.
        badRefusal[4] = char(badRefusal[4] ^ 1);
        QTest::newRow("refusal with bad crc") << relay1 << badRefusal << ReplyCheck::NoReply;
    }
    void writeReplies()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(ReplyCheck, check);
        QCOMPARE(checkWriteReply(reply, request), check);
    }

    void exceptionCodes()
    {
        // isExceptionReply returns the code through this pointer.
        int code = -1;
        QVERIFY(isExceptionReply(hex("01 81 02 C1 91"), 1, kReadCoils, &code));
        QCOMPARE(code, 2);
        QCOMPARE(exceptionCodeText(code), QStringLiteral("非法数据地址"));
        QCOMPARE(exceptionCodeText(4), QStringLiteral("从站设备故障"));
        // A code outside the known table falls back to the same text that probeControlOwnerText
        // uses for unknown owners.
        QCOMPARE(exceptionCodeText(0x42), QStringLiteral("未知"));
    }

    // The silence between two frames: 3.5 characters of 11 bits, at least
    // 1.75 ms above 19200 baud.
    void silentInterval_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("us");
        // 3.5 characters × 11 bits = 38.5 bit times. At 9600 baud that is 4010.4 µs, and the
        // expected 4011 shows the result is rounded up.
        QTest::newRow("9600") << 9600 << 4011;
        // 38.5 / 19200 s is 2005.2 µs, rounded up to 2006.
        QTest::newRow("19200") << 19200 << 2006;
        // 38.5 / 38400 s is about 1002.6 µs, which is below the floor, so the floor of 1750 µs
        // applies.
        QTest::newRow("38400") << 38400 << 1750;
        QTest::newRow("115200") << 115200 << 1750;
        // A rate of 0 is timed as 9600 baud rather than dividing by zero.
        QTest::newRow("unknown rate as 9600") << 0 << 4011;
    }
    void silentInterval()
    {
        QFETCH(int, baud);
        QTEST(silentIntervalUs(baud), "us");
    }

    // ---- control owner ------------------------------------------------------

    void arbiterTransitions_data()
    {
        QTest::addColumn<QString>("steps");   // "a2" acquire SelfTest, "r1" release Manual, "m" mark, "c1"/"c0" clear
        // One character per step: '1' or '0' for what the call returned, '-' for a mark, which
        // returns nothing.
        QTest::addColumn<QString>("results");
        QTest::addColumn<int>("owner");
        // The step digits are enum values, as the column comment shows: 0 is Idle and 5 is
        // SafetyUnconfirmed. Neither can be acquired as an owner.
        QTest::newRow("acquire idle or unconfirmed refused") << "a0 a5" << "00" << int(O::Idle);
        QTest::newRow("acquire and release") << "a1 r1" << "11" << int(O::Idle);
        // While Manual holds control, SelfTest can neither acquire it nor release it, so ownership
        // stays with Manual.
        QTest::newRow("busy refuses another") << "a1 a2 r2" << "100" << int(O::Manual);
        QTest::newRow("each owner acquires") << "a4 r4 a3 r3 a2" << "11111" << int(O::SelfTest);
        // Only clearSafetyUnconfirmed leaves the unconfirmed state; a release naming it is
        // refused.
        QTest::newRow("release unconfirmed refused") << "m r5" << "-0" << int(O::SafetyUnconfirmed);
        QTest::newRow("unconfirmed blocks all") << "m a1 a2 a3 a4" << "-0000" << int(O::SafetyUnconfirmed);
        // Clearing with a false confirmation is refused, and the state stays unconfirmed.
        QTest::newRow("clear without confirmation") << "m c0" << "-0" << int(O::SafetyUnconfirmed);
        // A confirmed clear returns to Idle, so the following acquire by Manual succeeds.
        QTest::newRow("clear with confirmation") << "m c1 a1" << "-11" << int(O::Manual);
        // Clearing is refused when the state is not unconfirmed, so it cannot take control away
        // from a holder.
        QTest::newRow("clear while manual refused") << "a1 c1" << "10" << int(O::Manual);
        // A mark overrides a running self-test. The self-test's later release is then refused, and
        // the state stays unconfirmed.
        QTest::newRow("mark during self-test") << "a2 m r2" << "1-0" << int(O::SafetyUnconfirmed);
        QTest::newRow("release idle refused") << "r0" << "0" << int(O::Idle);
    }
    void arbiterTransitions()
    {
        QFETCH(QString, steps);
        QFETCH(QString, results);
        QFETCH(int, owner);
        ProbeControlArbiter a;
        QString got;
        for (const QString &step : steps.split(' ')) {
            // The rest of the step is parsed as a number even for 'c' and 'm' steps, where it goes
            // unused; for "m" it reads as 0.
            const auto who = O(step.mid(1).toInt());
            switch (step.at(0).toLatin1()) {
            case 'a': got += a.tryAcquire(who) ? '1' : '0'; break;
            case 'r': got += a.release(who) ? '1' : '0'; break;
            // Only the exact text "1" counts as confirmation.
            case 'c': got += a.clearSafetyUnconfirmed(step.mid(1) == QLatin1String("1")) ? '1' : '0'; break;
            default: a.markSafetyUnconfirmed(); got += '-'; break;
            }
        }
        QCOMPARE(got, results);
        QCOMPARE(int(a.owner()), owner);
    }

    void ownerTexts()
    {
        const QStringList texts{"空闲", "手动控制中", "自检中", "EQE轮测中", "安全断开中", "安全状态未确认"};
        // The expected texts are listed in enum order, so index i is compared with owner O(i).
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(probeControlOwnerText(O(i)), texts[i]);
        // Values outside the enum, above or below it, give the fallback text instead of indexing
        // past the table.
        QCOMPARE(probeControlOwnerText(O(9)), QStringLiteral("未知"));
        QCOMPARE(probeControlOwnerText(O(-1)), QStringLiteral("未知"));
    }

    // ---- self-test ------------------------------------------------------------

    void selfTestHealthyBox()
    {
        FakeBox box;
        const ProbeSelfTestResult r = runProbeSelfTest(8, box.hooks());
        QCOMPARE(statesOf(r), QList<CS>(8, CS::Passed));
        QVERIFY(r.finalAllOff);
        QVERIFY(r.abortReason.isEmpty());
        // Two waits per channel, one after the on command and one after the off command: 8 × 2 =
        // 16 waits of 100 ms each.
        QCOMPARE(box.sleeps, QList<int>(16, 100));
        // Per channel: on, read, off, read; before: all off and a read; after: the same.
        QCOMPARE(box.calls.mid(0, 6), (QStringList{"allOff", "read", "on:1", "read", "off:1", "read"}));
        // 2 calls before, 4 per channel, 2 after: 2 + 32 + 2 = 36.
        QCOMPARE(box.calls.size(), 2 + 8 * 4 + 2);
        // Each channel is reported as Testing before its verdict, so the lamp can blink while the
        // channel runs.
        QCOMPARE(box.progress.first(), qMakePair(1, CS::Testing));
        QCOMPARE(box.progress.at(1), qMakePair(1, CS::Passed));
        // With false the report has no closing line about the source meter. With true, as in
        // selfTestBoxVanishes, that line is added last.
        const ProbeSelfTestReport report = probeSelfTestReport(r, false);
        QCOMPARE(report.icon, QMessageBox::Information);
        QCOMPARE(report.title, QStringLiteral("探针台自检结果"));
        QCOMPARE(report.text, QStringLiteral("探针台自检通过"));
        // Channel numbers are joined with "、". Empty groups are written out as "无" rather than
        // left blank, and the last line states whether the final all-off was confirmed.
        QCOMPARE(report.informativeText, QStringLiteral("正常通道：1、2、3、4、5、6、7、8\n异常通道：无\n未完成通道：无\n"
                                                        "全部断开：已确认"));
    }

    void selfTestChannelFaults_data()
    {
        QTest::addColumn<int>("stuckOff");
        QTest::addColumn<int>("neighbour");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("message");
        // stuckOff 0x04 is relay 3, so its on-read does not match and channel 3 fails with the
        // on-state message.
        QTest::newRow("relay 3 does not switch on") << 0x04 << 0 << QStringList() << 3 << "接通状态不一致";
        // Relay 3 comes on together with relay 1, so channel 1's on-read shows an extra bit and
        // fails. Channel 3 switches alone and still passes.
        QTest::newRow("a stuck neighbour") << 0 << 0x04 << QStringList() << 1 << "接通状态不一致";
        // Both faults of one channel are joined into one message with "；", and the runner still
        // tries the off command and its read after the on command fails.
        QTest::newRow("on command and off read fail")
            << 0 << 0 << QStringList{"on:2", "offread:2"} << 2 << "接通命令失败；断开状态读取失败";
        QTest::newRow("on read fails") << 0 << 0 << QStringList{"onread:5"} << 5 << "接通状态读取失败";
        QTest::newRow("off command fails") << 0 << 0 << QStringList{"off:4"} << 4 << "断开命令失败";
    }
    void selfTestChannelFaults()
    {
        QFETCH(int, stuckOff);
        QFETCH(int, neighbour);
        QFETCH(QStringList, failing);
        QFETCH(int, channel);
        QFETCH(QString, message);
        FakeBox box;
        box.stuckOff = stuckOff;
        box.stuckNeighbour = neighbour;
        // The failure keys become a set, which is what FakeBox::failing holds.
        box.failing = QSet<QString>(failing.begin(), failing.end());
        const ProbeSelfTestResult r = runProbeSelfTest(8, box.hooks());
        QCOMPARE(r.channels[channel - 1].state, CS::Failed);
        QCOMPARE(r.channels[channel - 1].message, message);
        // The loop checks that one failed channel does not stop the remaining channels from being
        // tested.
        for (int c = 1; c <= 8; ++c)
            if (c != channel)
                QCOMPARE(r.channels[c - 1].state, CS::Passed);   // the others still tested
        // The failed channel is followed by a cleanup all-off and a read.
        const int cleanup = box.calls.indexOf(QStringLiteral("off:%1").arg(channel)) + (failing.contains(
                                QStringLiteral("off:%1").arg(channel)) ? 1 : 2);
        QCOMPARE(box.calls.at(cleanup), QStringLiteral("allOff"));
        // The cleanup all-off was confirmed, so the final state counts as safe even though a
        // channel failed.
        QVERIFY(r.finalAllOff);
        const ProbeSelfTestReport report = probeSelfTestReport(r, false);
        QCOMPARE(report.icon, QMessageBox::Warning);
        QCOMPARE(report.text, QStringLiteral("探针台自检发现异常"));
        // A failed channel is listed as its number followed by its message in full-width brackets.
        QVERIFY(report.informativeText.contains(QStringLiteral("异常通道：%1（%2）").arg(channel).arg(message)));
    }

    void selfTestBoxVanishes()
    {
        FakeBox box;
        // Sixteen channels, so the final-read override plays no part here.
        box.channels = 16;
        box.connectedUntilChannel = 5;   // gone once channel 5 has run
        ProbeSelfTestHooks h = box.hooks();
        auto allOff = h.allOff;
        // Wraps allOff so it fails once channel 5 has run. The runner's cleanup and final all-off
        // can then never be confirmed, which forces finalAllOff to false.
        h.allOff = [&box, allOff] { return box.lastChannel < 5 && allOff(); };
        const ProbeSelfTestResult r = runProbeSelfTest(16, h);
        // The loss is noticed only after channel 5 has been switched off and read, so channels 1
        // to 5 keep their verdicts.
        for (int c = 1; c <= 5; ++c)
            QCOMPARE(r.channels[c - 1].state, CS::Passed);
        for (int c = 6; c <= 16; ++c) {
            QCOMPARE(r.channels[c - 1].state, CS::NotExecuted);
            QCOMPARE(r.channels[c - 1].message, QStringLiteral("通信中断，未执行"));
        }
        QCOMPARE(r.abortReason, QStringLiteral("探针台通信中断"));
        QVERIFY(!r.finalAllOff);
        const ProbeSelfTestReport report = probeSelfTestReport(r, true);
        QCOMPARE(report.icon, QMessageBox::Critical);
        QCOMPARE(report.text, QStringLiteral("探针台安全状态未确认"));
        const QStringList lines = report.informativeText.split('\n');
        QCOMPARE(lines.at(2), QStringLiteral("未完成通道：6、7、8、9、10、11、12、13、14、15、16"));
        QCOMPARE(lines.at(3), QStringLiteral("全部断开：未确认"));
        QCOMPARE(lines.at(4), QStringLiteral("中止原因：探针台通信中断"));
        QCOMPARE(lines.last(), QStringLiteral("源表输出已安全关闭，源表输出不会自动恢复。"));
    }

    void selfTestAborts_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("startStates");
        QTest::addColumn<bool>("dropHook");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("finalAllOff");
        // Relay 1 stays on through the pre-check's all-off, so the runner stops before any
        // channel. Later all-offs are not held, so the final state is still confirmed.
        QTest::newRow("relays on before") << 8 << 0x01 << false << "自检前无法确认全部继电器已断开" << true;
        // Zero channels count as invalid parameters. The run aborts, but its all-off can still be
        // confirmed.
        QTest::newRow("no channels") << 0 << 0 << false << "自检参数或执行接口无效" << true;
        // Without a read hook nothing can be confirmed, so finalAllOff stays false.
        QTest::newRow("missing hook") << 8 << 0 << true << "自检参数或执行接口无效" << false;
    }
    void selfTestAborts()
    {
        QFETCH(int, channels);
        QFETCH(int, startStates);
        QFETCH(bool, dropHook);
        QFETCH(QString, reason);
        QFETCH(bool, finalAllOff);
        FakeBox box;
        box.states = startStates;
        ProbeSelfTestHooks h = box.hooks();
        if (dropHook)
            h.readStatus = nullptr;
        // The relay stays on through the pre-check's all-off.
        auto allOff = h.allOff;
        h.allOff = [&box, allOff, startStates] {
            const bool ok = allOff();
            // calls holds exactly one entry only right after the first all-off, so only the
            // pre-check's all-off leaves the start states. For startStates 0 this changes nothing.
            if (box.calls.size() == 1)
                box.states = startStates;
            return ok;
        };
        const ProbeSelfTestResult r = runProbeSelfTest(channels, h);
        QCOMPARE(r.abortReason, reason);
        // Even an aborted run returns one entry per requested channel, each NotExecuted.
        QCOMPARE(r.channels.size(), channels);
        QCOMPARE(statesOf(r), QList<CS>(channels, CS::NotExecuted));
        // "on:" does not occur inside "off:" or "allOff", so this finds only on commands.
        QVERIFY(!box.calls.join(' ').contains(QLatin1String("on:")));   // nothing switched on
        QCOMPARE(r.finalAllOff, finalAllOff);
    }

    void selfTestFinalReadNotZero()
    {
        FakeBox box;
        // 0x0100 is bit 9, outside the 8 channels under test, and it shows only in the read after
        // the final all-off.
        box.finalReadOverride = 0x0100;
        const ProbeSelfTestResult r = runProbeSelfTest(8, box.hooks());
        QCOMPARE(statesOf(r), QList<CS>(8, CS::Passed));
        QVERIFY(!r.finalAllOff);   // the whole mask counts, not only the 8 channels
        QCOMPARE(r.abortReason, QStringLiteral("最终全部断开状态无法确认"));
    }

    void settleClamp_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("waits");
        // The requested settle time is clamped to 80 .. 100 ms: 500 becomes 100, 10 becomes 80,
        // and values in between are kept.
        QTest::newRow("500") << 500 << 100;
        QTest::newRow("100") << 100 << 100;
        QTest::newRow("90") << 90 << 90;
        QTest::newRow("80") << 80 << 80;
        QTest::newRow("10") << 10 << 80;
    }
    void settleClamp()
    {
        QFETCH(int, asked);
        QFETCH(int, waits);
        QCOMPARE(probeSelfTestSettleMs(asked), waits);
    }

    // ---- panel rules ----------------------------------------------------------

    // The address field cannot hold the broadcast address or anything
    // outside 1 .. 255; empty only while typing.
    void addressField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("address");
        QTest::newRow("1") << "1" << int(QValidator::Acceptable) << 1;
        QTest::newRow("254") << "254" << int(QValidator::Acceptable) << 254;
        QTest::newRow("255") << "255" << int(QValidator::Acceptable) << 255;
        // Empty text is Intermediate, so typing can continue; as a number it reads as 0.
        QTest::newRow("empty") << "" << int(QValidator::Intermediate) << 0;
        QTest::newRow("0") << "0" << int(QValidator::Invalid) << 0;
        QTest::newRow("00") << "00" << int(QValidator::Invalid) << 0;
        // State and number are worked out separately: a leading zero makes the text Invalid, yet
        // the number still reads as 12.
        QTest::newRow("leading zero") << "012" << int(QValidator::Invalid) << 12;
        // Numbers above 255 read as 0, the same as text that is not a number.
        QTest::newRow("256") << "256" << int(QValidator::Invalid) << 0;
        QTest::newRow("1000") << "1000" << int(QValidator::Invalid) << 0;
        QTest::newRow("-1") << "-1" << int(QValidator::Invalid) << 0;
        // A plus sign makes the text Invalid, though the number reads as 5.
        QTest::newRow("+5") << "+5" << int(QValidator::Invalid) << 5;
        QTest::newRow("letters") << "1a" << int(QValidator::Invalid) << 0;
    }
    void addressField()
    {
        QFETCH(QString, text);
        // QTEST compares with the data column of that name.
        QTEST(int(probeAddressInputState(text)), "state");
        QTEST(probeAddressFromText(text), "address");
    }

    void relayMask()
    {
        QCOMPARE(probeRelayMask(8), 0xFF);
        // Four channels still give eight bits, so a read mask covers at least a whole byte.
        QCOMPARE(probeRelayMask(4), 0xFF);
        QCOMPARE(probeRelayMask(16), 0xFFFF);
    }

    // A number is a 1-based relay turned into a 0-based SelectOne position. The two texts "全开" and
    // "全关" become SetAll with enable true or false and position -1.
    void probePositions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("enable");
        QTest::newRow("3") << "3" << 8 << true << int(ProbeCommand::SelectOne) << 2 << true;
        QTest::newRow("16 of 16") << "16" << 16 << true << int(ProbeCommand::SelectOne) << 15 << true;
        QTest::newRow("all off") << "全关" << 8 << true << int(ProbeCommand::SetAll) << -1 << false;
        QTest::newRow("all on") << "全开" << 8 << true << int(ProbeCommand::SetAll) << -1 << true;
        // A number above the channel count is rejected, as are 0, text that is not a number, and
        // empty text.
        QTest::newRow("9 of 8") << "9" << 8 << false << 0 << 0 << false;
        QTest::newRow("0") << "0" << 8 << false << 0 << 0 << false;
        QTest::newRow("not a number") << "探针" << 8 << false << 0 << 0 << false;
        QTest::newRow("empty") << "" << 8 << false << 0 << 0 << false;
    }
    void probePositions()
    {
        QFETCH(QString, text);
        QFETCH(int, channels);
        QFETCH(bool, valid);
        ProbePosition p;
        QCOMPARE(parseProbePosition(text, channels, &p), valid);
        // On rejection the position is not examined.
        if (!valid)
            return;
        QTEST(p.command, "command");
        QTEST(p.position, "position");
        QTEST(p.enable, "enable");
    }

    // ---- lamp -----------------------------------------------------------------

    void lampStates()
    {
        IndicatorLabel lamp;
        lamp.setText(QStringLiteral("3"));
        // Setting the text does not change the fixed 30 × 30 size.
        QCOMPARE(lamp.size(), QSize(30, 30));
        // State 2 blinks and starts lit, and its accessible name combines the channel text with
        // the state text.
        lamp.setIndicatorState(2);
        QVERIFY(lamp.isBlinking());
        QVERIFY(lamp.isLit());
        QCOMPARE(lamp.accessibleName(), QStringLiteral("通道 3: 自检中"));
        // State 3, which the panel shows for a passed channel, is lit and steady.
        lamp.setIndicatorState(3);
        QVERIFY(!lamp.isBlinking());
        QVERIFY(lamp.isLit());
        QCOMPARE(indicatorLook(3, true).fill, QColor("#e8f6ef"));
        // An unknown state such as 7 is named as untested and drawn with state 0's fill.
        lamp.setIndicatorState(7);
        QVERIFY(lamp.accessibleName().endsWith(QStringLiteral("自检未测试")));
        QCOMPARE(indicatorLook(7, false).fill, indicatorLook(0, false).fill);
        // State 5 is drawn dashed, state 4 solid.
        QVERIFY(indicatorLook(5, true).dashed);
        QVERIFY(!indicatorLook(4, true).dashed);
        // The blinking state has different fills for its dark and lit phases.
        QCOMPARE(indicatorLook(2, false).fill, QColor("#fff7ed"));
        QCOMPARE(indicatorLook(2, true).fill, QColor("#f59e0b"));
    }

    void lampBlinksEvery500ms()
    {
        IndicatorLabel lamp;
        lamp.setIndicatorState(2);
        // Waits up to 1.5 s for the lamp to go dark and then to light again, which a 500 ms blink
        // must do within that time.
        QTRY_VERIFY_WITH_TIMEOUT(!lamp.isLit(), 1500);
        QTRY_VERIFY_WITH_TIMEOUT(lamp.isLit(), 1500);
        // Leaving the blinking state stops the timer and leaves the lamp dark.
        lamp.setIndicatorState(0);
        QVERIFY(!lamp.isBlinking());
        QVERIFY(!lamp.isLit());
    }

    void lampPaintsItsColours()
    {
        IndicatorLabel lamp;
        lamp.setText(QStringLiteral("1"));
        lamp.setIndicatorState(4);
        // grab renders the 30 × 30 lamp without showing it.
        const QImage image = lamp.grab().toImage();
        // Point (15, 8) lies inside the circle but above the digit, so it shows the fill rather
        // than the text.
        QCOMPARE(image.pixelColor(15, 8), QColor("#fff0f0"));   // inside the circle, above the number
        QVERIFY(image.pixelColor(0, 0) != QColor("#fff0f0"));  // outside it
    }
};

ORV_TEST_MAIN(TestProbeLogic)
#include "tst_probelogic.moc"
