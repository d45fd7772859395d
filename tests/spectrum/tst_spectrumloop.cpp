#include "tests/spectrum/FakeMainWindow.h"
#include "dialogs/OrvantaPlot.h"
#include "tests/support/SignalWait.h"
#include "tests/spectrum/SpectrumTestData.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/support/TestMain.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

using namespace SpectrumTestData;

namespace {
// Counts the events of one type that any object receives while it lives.
struct EventCounter : QObject {
    QEvent::Type type;
    int *count;
    EventCounter(QEvent::Type t, int *c)
        : type(t)
        , count(c)
    {
        qApp->installEventFilter(this);
    }
    ~EventCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == type)
            ++*count;
        return false;
    }
};

// The page wired to a host as the main window wires it: frames in
// directly, answers back queued.
struct Hosted
{
    FakeMainWindow host;
    SpectrumWidgetForm page;
    explicit Hosted(int pixels = 64)
        : page(&host, QStringLiteral("SN-LOOP"), QStringLiteral("光谱"), ramp(pixels, 400.0, 1.0))
    {
        QObject::connect(&host, &FakeMainWindow::updateData, &page, &SpectrumWidgetForm::onUpdateData);
        QObject::connect(&page, &SpectrumWidgetForm::dataProcessed, &host, &FakeMainWindow::onDataProcessed,
                         Qt::QueuedConnection);
        page.resize(1000, 500);
        page.show();
    }
};

SpectrumCommon::device_info numbered(int n, int k, SpectrumCommon::MEASURE_MODE mode)
{
    SpectrumCommon::device_info f = frame(n, true, true, true, mode);
    f.request_id = quint64(k + 1);
    f.scope_data = filled(n, [k](int i) { return 100.0 * k + i; });
    return f;
}
} // namespace

// The page inside a (fake) main window: continuous frames answered one by
// one through a queued connection, the optical-power check, and the
// answer's mode for single and stop frames.
class TestSpectrumLoop : public QObject
{
    Q_OBJECT
private slots:
    void continuousFramesAreAnsweredInOrder()
    {
        Hosted h(2048);
        const int frames = 40;
        for (int k = 0; k < frames - 1; ++k)
            h.host.script.append(numbered(2048, k, SpectrumCommon::MM_CONTINUE));
        // The last frame of a run carries the stop mode; the loop ends there.
        h.host.script.append(numbered(2048, frames - 1, SpectrumCommon::MM_STOP));

        h.host.startLoop();
        QVERIFY(SignalWait::waitUntil([&] { return h.host.finished(); }, 10000));
        QCOMPARE(h.host.answers.size(), frames);
        QCOMPARE(h.host.answersWhileSending, 0);   // answers go back queued, never re-entrantly
        for (int k = 0; k < frames; ++k) {
            QCOMPARE(h.host.answers[k].first, QStringLiteral("光谱"));
            QCOMPARE(h.host.answers[k].second,
                     k == frames - 1 ? SpectrumCommon::MM_STOP : SpectrumCommon::MM_CONTINUE);
        }
        // The page shows the last frame, drawn over its own wavelengths.
        QList<double> keys, values;
        OrvantaPlot::graphData(h.page.liveGraph(), &keys, &values);
        QCOMPARE(values, h.host.script.last().scope_data);
        QCOMPARE(keys, ramp(2048, 400.0, 1.0));
        QCOMPARE(h.page.findChildren<QLabel *>(QStringLiteral("SpectrumPeakValue")).value(0)->text(),
                 QString::number(100 * (frames - 1) + 2047));
    }

    // Each frame is answered before it is drawn: the window's next step is
    // queued ahead of the page's replot. The peak labels, whose texts change
    // with every frame, never ask the page for a new layout.
    void answerGoesOutBeforeTheDrawing()
    {
        Hosted h(2048);
        QVERIFY(QTest::qWaitForWindowExposed(&h.page));
        QTest::qWait(50);
        QStringList order;
        connect(&h.page, &SpectrumWidgetForm::dataProcessed, this, [&] { order << QStringLiteral("answer"); },
                Qt::QueuedConnection);
        connect(h.page.plot(), &QCustomPlot::beforeReplot, this, [&] { order << QStringLiteral("draw"); });
        int layoutRequests = 0;
        EventCounter counter(QEvent::LayoutRequest, &layoutRequests);
        for (int k = 0; k < 5; ++k) {
            emit h.host.updateData(numbered(2048, k, SpectrumCommon::MM_CONTINUE));
            QCoreApplication::processEvents();
        }
        QCOMPARE(order.size(), 10);
        for (int k = 0; k < 5; ++k) {
            QCOMPARE(order[2 * k], QStringLiteral("answer"));
            QCOMPARE(order[2 * k + 1], QStringLiteral("draw"));
        }
        QCOMPARE(h.page.findChildren<QLabel *>(QStringLiteral("SpectrumPeakValue")).value(0)->text(),
                 QString::number(100 * 4 + 2047));
        QCOMPARE(layoutRequests, 0);
    }

    void singleFrameAnswered()
    {
        Hosted h;
        h.host.script.append(numbered(64, 0, SpectrumCommon::MM_SINGLE));
        h.host.startLoop();
        QVERIFY(SignalWait::waitUntil([&] { return h.host.answers.size() == 1; }, 5000));
        QCOMPARE(h.host.answers[0].second, SpectrumCommon::MM_SINGLE);
    }

    void frameWithoutDataStillAnswered()
    {
        Hosted h;
        SpectrumCommon::device_info empty;
        empty.measure_mode = SpectrumCommon::MM_CONTINUE;
        h.host.script = {empty, empty, numbered(64, 1, SpectrumCommon::MM_STOP)};
        h.host.startLoop();
        QVERIFY(SignalWait::waitUntil([&] { return h.host.finished(); }, 5000));
        QCOMPARE(h.host.answers.size(), 3);
    }

    void powerAsksTheMainWindowFirst_data()
    {
        QTest::addColumn<bool>("passes");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("coefficients");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("message");
        QTest::newRow("check refuses: no message of the page's own") << false << true << true << 0 << QString();
        QTest::newRow("check passes, all data") << true << true << true << 5 << QString();
        QTest::newRow("check passes, no coefficients")
            << true << true << false << 0 << QStringLiteral("未发现辐射校准系数");
        QTest::newRow("check passes, no dark") << true << false << true << 0 << QStringLiteral("未发现暗背景数据");
    }
    void powerAsksTheMainWindowFirst()
    {
        QFETCH(bool, passes);
        QFETCH(bool, dark);
        QFETCH(bool, coefficients);
        QFETCH(int, shown);
        QFETCH(QString, message);
        Hosted h;
        h.host.calibrationPasses = passes;
        emit h.host.updateData(frame(64, dark, true, coefficients));
        QSignalSpy log(&h.page, &SpectrumWidgetForm::logMessage);

        QTest::mouseClick(h.page.findChild<QToolButton *>(QStringLiteral("toolButtonPower")), Qt::LeftButton);
        QCOMPARE(h.host.calibrationChecks.size(), 1);
        QCOMPARE(h.host.calibrationChecks[0].parent.data(), static_cast<QWidget *>(&h.page));
        QCOMPARE(h.host.calibrationChecks[0].operation, QStringLiteral("光功率分布曲线"));
        QCOMPARE(h.page.measureType(), shown);
        QCOMPARE(h.page.findChild<QToolButton *>(QStringLiteral("toolButtonPower"))->isDown(), shown == 5);
        QCOMPARE(h.page.findChild<QToolButton *>(QStringLiteral("toolButtonScope"))->isDown(), shown == 0);
        if (message.isEmpty()) {
            QCOMPARE(log.count(), 0);
        } else {
            QCOMPARE(log.count(), 1);
            QCOMPARE(log[0][2].toString(), message);
        }
        // Other types never ask the main window.
        h.page.switchMeasureMode(1);
        QCOMPARE(h.host.calibrationChecks.size(), 1);
    }

    // The main window's refusal shows a warning box, whose event loop lets
    // frames in: one that arrives meanwhile is drawn and summed up as the
    // type still shown, not as the optical power being refused.
    void frameDuringARefusedPowerCheckIsShownAsTheCurrentType()
    {
        Hosted h;
        h.host.calibrationPasses = false;
        emit h.host.updateData(frame(64, true, true, true));
        const SpectrumCommon::device_info next = numbered(64, 7, SpectrumCommon::MM_CONTINUE);
        h.host.duringCalibrationCheck = [&] { emit h.host.updateData(next); };
        QTest::mouseClick(h.page.findChild<QToolButton *>(QStringLiteral("toolButtonPower")), Qt::LeftButton);
        QCOMPARE(h.host.calibrationChecks.size(), 1);
        QCOMPARE(h.page.measureType(), 0);
        QList<double> keys, values;
        OrvantaPlot::graphData(h.page.liveGraph(), &keys, &values);
        QCOMPARE(values, next.scope_data);
        QCOMPARE(h.page.findChildren<QLabel *>(QStringLiteral("SpectrumPeakValue")).value(0)->text(),
                 QStringLiteral("763"));
    }
};

ORV_TEST_MAIN(TestSpectrumLoop)
#include "tst_spectrumloop.moc"
