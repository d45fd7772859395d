/*
 * Tests the spectrum page's demo mode, which runs without a spectrometer. demoPage builds and
 * shows a page with serial DEMO and no wavelengths; drawn reads back the values on the live graph;
 * withinDemoBounds checks every value against DemoSpectrum::value within a noise band that grows
 * with integration time. The tests cover entering demo mode, refusing other measure types, the
 * refresh timer and its interval limits, the integration time, Single while refreshing, and a real
 * frame ending the demo.
 */
#include "spectrum/DemoSpectrum.h"
#include "dialogs/OrvantaPlot.h"
#include "tests/support/SignalWait.h"
#include "tests/spectrum/SpectrumTestData.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>

#include <memory>

using namespace SpectrumTestData;

namespace {
// A page as the main window builds it without a spectrometer.
std::unique_ptr<SpectrumWidgetForm> demoPage()
{
    // No parent, serial DEMO, which later shows up in log messages, and an empty wavelength list.
    auto page = std::make_unique<SpectrumWidgetForm>(nullptr, QStringLiteral("DEMO"), QStringLiteral("光谱"),
                                                     QList<double>{});
    // Shown at a fixed size so the plot lays out and replots as it would on screen.
    page->resize(1179, 560);
    page->show();
    return page;
}

QList<double> drawn(const SpectrumWidgetForm &page)
{
    QList<double> k, v;
    // Keys go to a local list that is dropped; only the values are compared.
    OrvantaPlot::graphData(page.liveGraph(), &k, &v);
    return v;
}

// Every value within the noise band of the formula at integration time t.
bool withinDemoBounds(const QList<double> &grid, const QList<double> &values, double t)
{
    // A length mismatch fails at once, before any value is checked.
    if (grid.size() != values.size())
        return false;
    // The band scales with integration time, floored at 0.1: at t 10 the scale is 1, allowing
    // -100..+99.8 around the clean value; at t 100 it is 10, allowing -1000..+998.
    const double scale = std::max(t, 0.1) / 10.0;
    for (int i = 0; i < grid.size(); ++i) {
        const double clean = DemoSpectrum::value(grid[i], t, 500);
        // The 1e-6 slack absorbs floating-point rounding at the band's edges.
        if (values[i] < clean - 100 * scale - 1e-6 || values[i] > clean + 99.8 * scale + 1e-6)
            return false;
    }
    return true;
}
} // namespace

// Demo mode: the synthetic spectrum, its refresh timer, Single, and the end
// of the demo at the first real frame.
class TestSpectrumDemo : public QObject
{
    Q_OBJECT
private slots:
    void enterDemoMode()
    {
        auto page = demoPage();
        QSignalSpy answered(page.get(), &SpectrumWidgetForm::dataProcessed);
        // The first two numbers give the y range -500..30000 checked below.
        page->setMeasureModeRanges(-500, 30000, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1);
        // A deliberately wrong x range, so the check below shows that entering demo mode resets it
        // to 350..1100.
        page->plot()->xAxis->setRange(1, 2);
        page->enterDemoMode();

        const SpectrumCurveData &c = page->liveCurveData();
        QCOMPARE(c.wavelengths, DemoSpectrum::wavelengthGrid());
        QVERIFY(c.darkData.isEmpty() && c.referenceData.isEmpty());
        QVERIFY(withinDemoBounds(c.wavelengths, c.scopeData, 10));
        // Demo frames carry no dark data, so the dark-corrected series equals the raw one.
        QCOMPARE(c.scopeDarkData, c.scopeData);
        QCOMPARE(drawn(*page), c.scopeData);
        QCOMPARE(page->plot()->xAxis->range(), QCPRange(350, 1100));
        QCOMPARE(page->plot()->yAxis->range(), QCPRange(-500, 30000));
        QCOMPARE(page->demoRefreshInterval(), 800);
        // Entering demo mode draws one frame but does not start the timer.
        QVERIFY(!page->isDemoRefreshActive());
        QCOMPARE(answered.count(), 0);   // demo frames bypass the loop
        // The peak summary is not fed by demo frames.
        QCOMPARE(page->findChildren<QLabel *>(QStringLiteral("SpectrumPeakValue")).value(0)->text(),
                 QStringLiteral("--"));
    }

    void otherTypesRefusedInDemo()
    {
        auto page = demoPage();
        page->enterDemoMode();
        QSignalSpy log(page.get(), &SpectrumWidgetForm::logMessage);
        // Types 1 to 5 are each refused, leaving type 0 and logging one message per try.
        for (int t = 1; t < 6; ++t)
            page->switchMeasureMode(t);
        QCOMPARE(page->measureType(), 0);
        QCOMPARE(log.count(), 5);
        for (const auto &args : log) {
            // Argument 1 is the page's serial and argument 2 the message text.
            QCOMPARE(args[1].toString(), QStringLiteral("DEMO"));
            QCOMPARE(args[2].toString(), QStringLiteral("未发现暗背景数据"));
        }
    }

    void refreshInterval()
    {
        auto page = demoPage();
        page->setDemoRefreshInterval(300);   // before demo mode: not kept
        QCOMPARE(page->demoRefreshInterval(), -1);
        page->enterDemoMode();
        QCOMPARE(page->demoRefreshInterval(), 800);
        page->setDemoRefreshInterval(50);
        // The interval is clamped to 100..60000 ms: 50 becomes 100 and 120000 becomes 60000.
        QCOMPARE(page->demoRefreshInterval(), 100);
        page->setDemoRefreshInterval(120000);
        QCOMPARE(page->demoRefreshInterval(), 60000);
        page->startDemoRefresh();
        page->setDemoRefreshInterval(250);   // a running timer restarts with it
        QVERIFY(page->isDemoRefreshActive());
        QCOMPARE(page->demoRefreshInterval(), 250);
        page->stopDemoRefresh();
        QVERIFY(!page->isDemoRefreshActive());
    }

    void integrationTimeScales()
    {
        auto page = demoPage();
        // Zero and negative times are ignored, keeping the default 10.
        page->setDemoIntegrationTime(0);
        page->setDemoIntegrationTime(-3);
        QCOMPARE(page->demoIntegrationTime(), 10.0);
        page->setDemoIntegrationTime(100);
        QCOMPARE(page->demoIntegrationTime(), 100.0);
        page->generateDemoSpectrum();   // enters demo mode on its own
        const SpectrumCurveData &c = page->liveCurveData();
        QVERIFY(withinDemoBounds(c.wavelengths, c.scopeData, 100));
        const int at550 = int(c.wavelengths.indexOf(550.0));
        // At 550 and t 100 the value must lie between 203000 and 205020.
        QVERIFY(c.scopeData[at550] > 10 * (20400 - 100) && c.scopeData[at550] < 10 * (20400 + 100 + 2));
    }

    void refreshDrawsFreshSpectra()
    {
        auto page = demoPage();
        page->enterDemoMode();
        page->setDemoRefreshInterval(100);
        page->setDemoIntegrationTime(20);
        // Snapshot taken before the timer starts, so the first tick shows up as a change.
        const QList<double> first = drawn(*page);
        page->startDemoRefresh();
        QVERIFY(page->isDemoRefreshActive());
        // Waits up to 5 s for a tick to redraw.
        QVERIFY(SignalWait::waitUntil([&] { return drawn(*page) != first; }, 5000));
        // The tick takes the integration time of the moment.
        QVERIFY(withinDemoBounds(DemoSpectrum::wavelengthGrid(), drawn(*page), 20));
        QCOMPARE(page->liveCurveData().scopeDarkData, page->liveCurveData().scopeData);

        // Single while refreshing: the refresh stops, one frame is drawn.
        const QList<double> before = drawn(*page);
        page->generateDemoSpectrum();
        QVERIFY(!page->isDemoRefreshActive());
        QVERIFY(drawn(*page) != before);
        const QList<double> single = drawn(*page);
        // 250 ms is over twice the 100 ms interval, so a timer still running would have redrawn.
        SignalWait::waitMs(250);
        QCOMPARE(drawn(*page), single);
    }

    void realFrameEndsTheDemo()
    {
        auto page = demoPage();
        page->startDemoRefresh();
        QVERIFY(page->isDemoRefreshActive());
        QSignalSpy answered(page.get(), &SpectrumWidgetForm::dataProcessed);
        const auto info = frame(751, false, false, false, SpectrumCommon::MM_SINGLE);
        page->onUpdateData(info);
        QVERIFY(!page->isDemoRefreshActive());
        // Unlike demo frames, a real frame goes through the processing loop and answers with
        // dataProcessed.
        QCOMPARE(answered.count(), 1);
        // Frames never replace the wavelengths: the demo grid stays.
        QCOMPARE(page->liveCurveData().wavelengths, DemoSpectrum::wavelengthGrid());
        QCOMPARE(drawn(*page), info.scope_data);
        SignalWait::waitMs(900);   // longer than the demo interval: no tick overwrites the frame
        QCOMPARE(drawn(*page), info.scope_data);
    }

    void screenshot()
    {
        auto page = demoPage();
        page->setMeasureModeRanges(-3000, 26000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        page->enterDemoMode();
        QSignalSpy replots(page->plot(), &QCustomPlot::afterReplot);
        // Waits for the first replot so the grab shows a drawn plot.
        QVERIFY(SignalWait::forCount(replots, 1, 5000));
        const QImage img = page->grab().toImage();
        QVERIFY(!img.isNull());
        // Saving happens only when this environment variable names a directory; otherwise the test
        // only checks that the grab worked.
        const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(img.save(QDir(dir).filePath(QStringLiteral("spectrum-demo.png"))));
    }
};

ORV_TEST_MAIN(TestSpectrumDemo)
#include "tst_spectrumdemo.moc"
