/*
 * Tests the status bar helpers with no main window around them. `chipText` turns a caption, value
 * and detail into plain text, escaped HTML, a tool tip, an accessible name and a connected flag,
 * and `setChip` puts that result onto a label made by `createChip`. `tecChipState` maps what the
 * cooler supports and reads to the chip's value and detail. `TecProbeCache` decides per serial
 * when the TEC capabilities are probed again. `toastTopLeft` places the toast, and `ToastNotice`
 * creates one dialog on its first show and reuses it after that.
 */
#include "tests/support/SignalWait.h"
#include "mainwindow/StatusChips.h"
#include "tests/support/TestMain.h"
#include "mainwindow/ToastNotice.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace StatusChips;

// The status bar's hardware chips, the TEC chip's rules and the toast.
class TestStatusChips : public QObject
{
    Q_OBJECT
private slots:
    void chipTexts_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("accessibleName");
        // A value that is only blanks trims to empty, so it shows as "无" and counts as not
        // connected; the accessible name is the caption followed by "状态".
        QTest::newRow("blank value") << QStringLiteral("探针台") << QStringLiteral("  ") << QString()
                                     << QStringLiteral("探针台：无") << false << QStringLiteral("探针台：无")
                                     << QStringLiteral("探针台状态");
        QTest::newRow("port") << QStringLiteral("探针台") << QStringLiteral(" COM3 ") << QString()
                              << QStringLiteral("探针台：COM3") << true << QStringLiteral("探针台：COM3")
                              << QStringLiteral("探针台状态");
        // With an empty caption the plain text is just the value, the tool tip is the detail, and
        // the accessible name falls back to "序列号".
        QTest::newRow("spectrometer") << QString() << QStringLiteral("VX000001") << QStringLiteral("VX-2048 detail")
                                      << QStringLiteral("VX000001") << true << QStringLiteral("VX-2048 detail")
                                      << QStringLiteral("序列号");
        // A detail of one space counts as empty, so the tool tip falls back to the plain text; the
        // caption and value must be escaped in the HTML.
        QTest::newRow("markup caption") << QStringLiteral("a<b") << QStringLiteral("x&y") << QStringLiteral(" ")
                                        << QStringLiteral("a<b：x&y") << true << QStringLiteral("a<b：x&y")
                                        << QStringLiteral("a<b状态");
    }
    void chipTexts()
    {
        QFETCH(QString, caption);
        QFETCH(QString, value);
        QFETCH(QString, detail);
        const ChipText text = chipText(caption, value, detail);
        QTEST(text.plain, "plain");
        QTEST(text.connected, "connected");
        QTEST(text.toolTip, "toolTip");
        QTEST(text.accessibleName, "accessibleName");
        QFETCH(bool, connected);
        // The value colour follows the connected flag: blue when connected, grey when not.
        QVERIFY(text.html.contains(connected ? QStringLiteral("color:#2563A6") : QStringLiteral("color:#98A2B3")));
        QVERIFY(!text.html.contains(QStringLiteral("a<b")));
        if (caption == QStringLiteral("a<b"))
            QVERIFY(text.html.contains(QStringLiteral("a&lt;b")) && text.html.contains(QStringLiteral("x&amp;y")));
        // The caption span and its colour appear only when the caption is not blank.
        QCOMPARE(text.html.contains(QStringLiteral("color:#475467")), !caption.trimmed().isEmpty());
    }

    void exactChipMarkup()
    {
        // The markup is pinned byte for byte. The value "无" gets the grey not-connected colour, so
        // "无" is treated the same as no device.
        QCOMPARE(chipText(QStringLiteral("源表"), QStringLiteral("无"), QString()).html,
                 QStringLiteral("<span style=\"font-family:'Microsoft YaHei UI';font-size:12px;color:#475467;"
                                "font-weight:400;\">源表</span><span style=\"font-size:12px;color:#CBD5E1;\">&nbsp;"
                                "</span><span style=\"font-family:'Microsoft YaHei UI';font-size:12px;color:#98A2B3;"
                                "font-weight:600;\">无</span>"));
    }

    void setChipOnLabel()
    {
        QWidget bar;
        QLabel *chip = createChip(&bar, QStringLiteral("StatusProbeStation"));
        QCOMPARE(chip->textFormat(), Qt::RichText);
        QCOMPARE(chip->font().pixelSize(), 12);
        setChip(chip, QStringLiteral("探针台"), QStringLiteral("COM3"), QString());
        QCOMPARE(chip->property("connected").toBool(), true);
        QCOMPARE(chip->toolTip(), QStringLiteral("探针台：COM3"));
        QCOMPARE(chip->accessibleDescription(), QStringLiteral("探针台：COM3"));
        setChip(chip, QStringLiteral("探针台"), QString(), QString());
        QCOMPARE(chip->property("connected").toBool(), false);
        // A null label must be skipped without touching anything.
        setChip(nullptr, QStringLiteral("x"), QStringLiteral("y"), QString());   // ignored

        QLabel *separator = makeStatusSeparator(&bar);
        QCOMPARE(separator->objectName(), QStringLiteral("HardwareStatusSeparator"));
        QCOMPARE(separator->text(), QStringLiteral("|"));
        QCOMPARE(separator->width(), 16);
        QCOMPARE(separator->accessibleName(), QStringLiteral("设备状态分隔符"));
    }

    void tecChip()
    {
        // A cooler that cannot be controlled shows "无". Control without a temperature reading
        // gives its own detail instead.
        auto state = tecChipState(false, true, true, 20, QString());
        QCOMPARE(state.value, QStringLiteral("无"));
        QCOMPARE(state.detail, QStringLiteral("当前光谱仪不支持TEC制冷控制"));
        state = tecChipState(true, false, true, 20, QString());
        QCOMPARE(state.detail, QStringLiteral("当前光谱仪不支持TEC温度读取"));
        // The temperature is rounded to one decimal, so -9.96 becomes "-10.0 ℃".
        state = tecChipState(true, true, true, -9.96, QString());
        QCOMPARE(state.value, QStringLiteral("-10.0 ℃"));
        QVERIFY(state.detail.isEmpty());
        state = tecChipState(true, true, false, 20, QStringLiteral("timeout"));
        QCOMPARE(state.value, QStringLiteral("--"));
        QCOMPARE(state.detail, QStringLiteral("timeout"));
        // An infinite reading shows "--", even though the read is flagged as succeeded.
        state = tecChipState(true, true, true, qInf(), QStringLiteral(""));
        QCOMPARE(state.value, QStringLiteral("--"));
    }

    void tecProbeCache()
    {
        TecProbeCache cache;
        // The cache starts empty, so any serial needs a probe.
        QVERIFY(cache.needsProbe(QStringLiteral("A"), 0));
        cache.record(QStringLiteral("A"), 1000, false, true, true);
        QVERIFY(!cache.control());   // a failed probe grants nothing
        // A failed probe at 1000 ms blocks a retry for the same serial until 6000 ms, which is
        // 5000 ms later. A different serial is probed at once.
        QVERIFY(!cache.needsProbe(QStringLiteral("A"), 5999));
        QVERIFY(cache.needsProbe(QStringLiteral("A"), 6000));
        QVERIFY(cache.needsProbe(QStringLiteral("B"), 1001));
        cache.record(QStringLiteral("A"), 7000, true, true, false);
        QVERIFY(cache.control());
        QVERIFY(!cache.temperatureRead());
        QVERIFY(!cache.needsProbe(QStringLiteral("A"), 1000000));   // never repeated once it succeeded
        cache.reset();
        QVERIFY(cache.serial().isEmpty());
        QVERIFY(cache.needsProbe(QStringLiteral("A"), 7001));
    }

    void toastPlacement()
    {
        // Top-right placement: x = 300 + 600 − 400 − 16 = 484, y = 50 + 12 = 62. Centred placement
        // uses integer halves: 801 / 2 = 400 and 401 / 2 = 200.
        QCOMPARE(toastTopLeft(QRect(300, 50, 600, 400), QSize(400, 120), true), QPoint(484, 62));
        QCOMPARE(toastTopLeft(QRect(100, 100, 801, 601), QSize(401, 121), false), QPoint(100 + 400 - 200, 100 + 300 - 60));
    }

    void toastReusedAndHidden()
    {
        QWidget window;
        window.setGeometry(100, 80, 900, 600);
        window.show();
        ToastNotice toast(&window);
        // The dialog does not exist until the first `show`, so `place` has nothing to move yet.
        QVERIFY(!toast.dialog());
        toast.place();   // nothing to place yet
        toast.show(QStringLiteral("暗背景提示"), QStringLiteral("第一条"), 60000, true);
        QDialog *dialog = toast.dialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->objectName(), QStringLiteral("mainToastDialog"));
        QCOMPARE(dialog->parentWidget(), &window);
        QVERIFY(!dialog->isModal());
        QVERIFY(dialog->width() >= 380 && dialog->width() <= 480);
        QCOMPARE(toast.okButton()->text(), QStringLiteral("确 定"));
        QCOMPARE(toast.okButton()->size(), QSize(84, 30));
        const QPoint corner = window.mapToGlobal(QPoint(window.width(), 0));
        // The top-right toast sits 16 px in from the window's right edge and 12 px below its top,
        // matching `toastTopLeft`.
        QCOMPARE(dialog->pos(), QPoint(corner.x() - dialog->width() - 16, corner.y() + 12));

        SignalWait::waitMs(30);
        toast.show(QStringLiteral("未发现光谱仪"), QStringLiteral("第二条"), 200, false);
        QCOMPARE(toast.dialog(), dialog);   // reused
        QCOMPARE(dialog->windowTitle(), QStringLiteral("未发现光谱仪"));
        QCOMPARE(toast.textLabel()->text(), QStringLiteral("第二条"));
        // The second show restarts the timer with its own 200 ms, rather than keeping what was
        // left of the first 60000 ms.
        QCOMPARE(toast.timer()->remainingTime() > 150, true);   // restarted from zero
        const QPoint centre = window.mapToGlobal(QPoint(window.width() / 2, window.height() / 2));
        QCOMPARE(dialog->pos(), QPoint(centre.x() - dialog->width() / 2, centre.y() - dialog->height() / 2));
        // The 200 ms timeout hides the dialog on its own.
        QVERIFY(SignalWait::waitUntil([&] { return !dialog->isVisible(); }, 5000));

        toast.show(QStringLiteral("t"), QStringLiteral("x"), 60000, true);
        QVERIFY(dialog->isVisible());
        // Clicking OK hides the toast and also stops its timer, so a later timeout cannot act on
        // it.
        toast.okButton()->click();
        QVERIFY(!dialog->isVisible());
        QVERIFY(!toast.timer()->isActive());
    }
};

ORV_TEST_MAIN(TestStatusChips)
#include "tst_statuschips.moc"
