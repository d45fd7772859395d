#include "dialogs/CurveColor.h"
#include "dialogs/GraphListForm.h"
#include "dialogs/LabeledStraightLine.h"
#include "dialogs/OrvantaPlot.h"
#include "spectrum/SpectrumPlotTools.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/spectrum/SpectrumTestData.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <memory>

using namespace SpectrumTestData;
using namespace SpectrumPlotTools;

namespace {

const QString kSerial = QStringLiteral("SN-TOOLS");
const double kFwhmPerSigma = 2.0 * std::sqrt(2.0 * std::log(2.0));

// A wavelength table as a grating spectrometer's calibration gives it:
// 2048 pixels from 350 nm, 0.44 nm apart at the start and widening.
QList<double> spectrometerGrid()
{
    return filled(2048, [](int i) { return 350.0 + 0.44 * i + 2e-5 * i * i; });
}

QList<double> gaussian(const QList<double> &keys, double centre, double sigma, double height, double base = 0.0)
{
    return filled(int(keys.size()), [&](int i) {
        const double d = keys[i] - centre;
        return base + height * std::exp(-d * d / (2 * sigma * sigma));
    });
}

// A triangle of `height` at `centre`, zero beyond centre +- halfBase. With its
// three corners on grid points the straight lines between the points are the
// curve itself, so its crossings of any level are known exactly.
double triangle(double x, double centre, double halfBase, double height)
{
    return std::max(0.0, height * (1.0 - std::abs(x - centre) / halfBase));
}

// Two overlapping triangles on a 1 nm grid 0..100: A (100 at 40, base
// 30..50) and B (60 at 52, base 42..62). Their sum dips to 48 at 50 nm.
QList<double> overlapping(const QList<double> &keys)
{
    return filled(int(keys.size()),
                  [&](int i) { return triangle(keys[i], 40, 10, 100) + triangle(keys[i], 52, 10, 60); });
}

struct Page
{
    std::unique_ptr<SpectrumWidgetForm> form;

    explicit Page(const QList<double> &wavelengths = ramp(101, 0.0, 1.0))
        : form(new SpectrumWidgetForm(nullptr, kSerial, QStringLiteral("光谱"), wavelengths))
    {
        form->resize(1179, 600);
        form->show();
        plot()->replot();
    }
    SpectrumWidgetForm *operator->() const { return form.get(); }
    OrvantaPlot *plot() const { return form->plot(); }
    template <typename T> T *child(const QString &name) const { return form->findChild<T *>(name); }
    QComboBox *cursorBox() const { return child<QComboBox>("toolsCursorComboBox"); }

    // A frame whose Scope list is `values`.
    void show(const QList<double> &values, const QList<double> &dark = {})
    {
        SpectrumCommon::device_info info;
        info.measure_mode = SpectrumCommon::MM_SINGLE;
        info.scope_data = values;
        info.scope_dark_data = values;
        info.dark_data = dark;
        form->onUpdateData(info);
        plot()->replot();
    }
    void setRanges(double x0, double x1, double y0, double y1) const
    {
        plot()->xAxis->setRange(x0, x1);
        plot()->yAxis->setRange(y0, y1);
        plot()->replot();
    }
    QPoint pixel(double x, double y) const
    {
        return QPoint(int(std::lround(plot()->xAxis->coordToPixel(x))),
                      int(std::lround(plot()->yAxis->coordToPixel(y))));
    }
    QList<QCPAbstractItem *> itemsNamed(const QString &part) const
    {
        QList<QCPAbstractItem *> out;
        for (int i = 0; i < plot()->itemCount(); ++i)
            if (plot()->item(i)->objectName().contains(part))
                out << plot()->item(i);
        return out;
    }
    LabeledStraightLine *line(const QString &name) const
    {
        for (int i = 0; i < plot()->itemCount(); ++i)
            if (plot()->item(i)->objectName() == name)
                return qobject_cast<LabeledStraightLine *>(plot()->item(i));
        return nullptr;
    }
};

void mouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void press(QWidget *w, QPoint at)
{
    mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
}
void moveTo(QWidget *w, QPoint at, Qt::MouseButtons buttons = Qt::LeftButton)
{
    mouse(w, QEvent::MouseMove, at, Qt::NoButton, buttons);
}
void release(QWidget *w, QPoint at)
{
    mouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Triggers the entry `text` of the next popup menu as soon as it is open.
void chooseInNextMenu(const QString &text)
{
    QTimer::singleShot(50, [text] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions())
            if (a->text() == text) {
                menu->setActiveAction(a);
                a->trigger();
            }
        menu->close();
    });
}

} // namespace

class TestSpectrumPlotTools : public QObject
{
    Q_OBJECT

private slots:
    // -----------------------------------------------------------------
    // The search and measurement functions

    void localPeaks_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<int>>("peaks");
        const double nan = std::nan("");
        QTest::newRow("empty") << QList<double>{} << QList<int>{};
        QTest::newRow("one") << QList<double>{1} << QList<int>{};
        QTest::newRow("two") << QList<double>{1, 2} << QList<int>{};
        QTest::newRow("hump") << QList<double>{1, 3, 2} << QList<int>{1};
        QTest::newRow("rising: second-to-last") << QList<double>{1, 2, 3} << QList<int>{1};
        QTest::newRow("falling") << QList<double>{3, 2, 1} << QList<int>{};
        QTest::newRow("plateau: its right end") << QList<double>{1, 2, 2, 1} << QList<int>{2};
        QTest::newRow("nan falls") << QList<double>{1, nan, 0} << QList<int>{};
        QTest::newRow("flat") << QList<double>{5, 5, 5, 5, 5} << QList<int>{3};
        QTest::newRow("two humps") << QList<double>{0, 4, 1, 1, 6, 2, 0} << QList<int>{1, 4};
    }
    void localPeaks()
    {
        QFETCH(QList<double>, values);
        QFETCH(QList<int>, peaks);
        QCOMPARE(findLocalPeaks(values), peaks);
    }

    void peakAndValleyNearClick_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("valley");
        QTest::addColumn<int>("index");   // -1: nothing found
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        const QList<double> keys = ramp(101, 0.0, 1.0);
        const QList<double> two = overlapping(keys);
        QTest::newRow("overlap: B alone in the window") << two << 52.3 << false << 52 << 42 << 62;
        QTest::newRow("overlap: the higher of two") << two << 45.0 << false << 40 << 35 << 55;
        QTest::newRow("overlap: the dip") << two << 44.0 << true << 50 << 34 << 54;
        QTest::newRow("left of the curve: window 0..10") << two << -7.0 << false << 9 << 0 << 10;
        QTest::newRow("right edge: window cut") << two << 99.6 << false << 99 << 90 << 100;
        QTest::newRow("falling: nothing") << filled(101, [](int i) { return 100.0 - i; }) << 50.0 << false << -1 << 40
                                          << 60;
        const QList<double> equalTops = filled(101, [](int i) { return (i == 20 || i == 24) ? 5.0 : 0.0; });
        QTest::newRow("equal candidates: leftmost") << equalTops << 22.0 << false << 20 << 12 << 32;
        QTest::newRow("flat: second-to-last of the window") << QList<double>(101, 7.0) << 50.0 << false << 59 << 40
                                                            << 60;
    }
    void peakAndValleyNearClick()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, x);
        QFETCH(bool, valley);
        QFETCH(int, index);
        QFETCH(int, first);
        QFETCH(int, last);
        const QList<double> keys = ramp(101, 0.0, 1.0);
        const Extremum e = valley ? findValleyNear(keys, values, x) : findPeakNear(keys, values, x);
        QCOMPARE(e.window.first, first);
        QCOMPARE(e.window.last, last);
        QCOMPARE(e.found, index >= 0);
        if (index >= 0) {
            QCOMPARE(e.index, index);
            QCOMPARE(e.key, keys[index]);
            QCOMPARE(e.value, values[index]);
        }
    }

    void emptyCurveFindsNothing()
    {
        QVERIFY(!findPeakNear({}, {}, 500).found);
        QVERIFY(!findValleyNear({}, {}, 500).found);
        QCOMPARE(measureFwhm({}, {}, 500).status, Fwhm::StartPointError);
        QVERIFY(!findPeakNear({1, 2}, {1}, 1).found);
    }

    // A Gaussian of known sigma on a spectrometer's uneven grid, centred
    // between pixels: the width is read between the outermost pixels at or
    // above half maximum of the run that holds the peak, so it is never
    // wider than 2.3548 sigma and short of it by less than two pixel pitches.
    void fwhmOfGaussianOnUnevenGrid_data()
    {
        QTest::addColumn<double>("sigma");
        QTest::newRow("sigma 2 nm") << 2.0;
        QTest::newRow("sigma 3 nm") << 3.0;
        QTest::newRow("sigma 5 nm") << 5.0;
    }
    void fwhmOfGaussianOnUnevenGrid()
    {
        QFETCH(double, sigma);
        const QList<double> keys = spectrometerGrid();
        const double truth = kFwhmPerSigma * sigma;
        for (int step = 0; step < 25; ++step) {
            const double centre = 532.0 + 0.019 * step;
            const QList<double> values = gaussian(keys, centre, sigma, 40000.0);
            const Fwhm f = measureFwhm(keys, values, centre + 0.3);
            QCOMPARE(f.status, Fwhm::Ok);
            QVERIFY(std::abs(f.peakKey - centre) < 0.3);
            QCOMPARE(f.halfMaximum, 0.5 * f.peakValue);
            // The run's ends are at or above half maximum, their outer
            // neighbours below it.
            QVERIFY(values[f.leftIndex] >= f.halfMaximum && values[f.leftIndex - 1] < f.halfMaximum);
            QVERIFY(values[f.rightIndex] >= f.halfMaximum && values[f.rightIndex + 1] < f.halfMaximum);
            QCOMPARE(f.width, keys[f.rightIndex] - keys[f.leftIndex]);
            const double pitch = keys[f.rightIndex + 1] - keys[f.rightIndex];
            QVERIFY2(f.width <= truth && f.width > truth - 2 * pitch,
                     qPrintable(QStringLiteral("centre %1: %2 nm for %3 nm").arg(centre).arg(f.width).arg(truth)));
        }
    }

    // The run at or above half maximum is followed from the peak point by
    // point; its outermost points give the width, with no interpolation
    // between points, and a point above half maximum beyond a dip does not
    // widen it.
    void fwhmOutermostPointsOfTheRun_data()
    {
        QTest::addColumn<QList<double>>("keys");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("peak");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<QString>("text");
        const QList<double> unit11 = ramp(11, 0.0, 1.0);
        // Half maximum 5: points 4..6 (8, 10, 8); 4 at points 3 and 7 is below.
        QTest::newRow("0,0,0,4,8,10,8,4,0,0,0")
            << unit11 << QList<double>{0, 0, 0, 4, 8, 10, 8, 4, 0, 0, 0} << 5.0 << 5 << 4 << 6 << "2.000nm";
        // 9 at points 1 and 8 lies above half maximum but beyond a dip.
        QTest::newRow("beyond a dip")
            << unit11 << QList<double>{0, 9, 2, 6, 8, 10, 8, 2, 9, 0, 0} << 5.0 << 5 << 3 << 6 << "3.000nm";
        const QList<double> uneven = filled(60, [](int i) { return 400.0 + 0.5 * i + 0.01 * i * i; });
        const auto tri = [](int centre, int halfBase, double height) {
            return filled(60, [=](int i) { return triangle(i, centre, halfBase, height); });
        };
        // Half maximum exactly on points 25 and 35.
        QTest::newRow("uneven grid, ends on the level")
            << uneven << tri(30, 10, 1000.0) << uneven[31] << 30 << 25 << 35 << fwhmWidthText(uneven[35] - uneven[25]);
        // Half maximum between points (24.5 and 35.5): the points inside.
        QTest::newRow("uneven grid, level between points")
            << uneven << tri(30, 11, 1000.0) << uneven[30] << 30 << 25 << 35 << fwhmWidthText(uneven[35] - uneven[25]);
        const QList<double> keys = ramp(101, 0.0, 1.0);
        const QList<double> two = overlapping(keys);
        // A's run (at or above 50) ends at 35 and, on the way into B, at 49.
        QTest::newRow("overlap: A") << keys << two << 41.0 << 40 << 35 << 49 << "14.000nm";
        // B's run (at or above 30) starts on A's rising flank at 33.
        QTest::newRow("overlap: B") << keys << two << 61.0 << 52 << 33 << 57 << "24.000nm";
        const QList<double> edge = filled(101, [](int i) { return triangle(i, 2, 10, 80); });
        QTest::newRow("run reaches the first point") << keys << edge << 3.0 << 2 << 0 << 7 << "7.000nm";
        const QList<double> rising = filled(101, [](int i) { return double(i); });
        QTest::newRow("rising to the end") << keys << rising << 95.0 << 99 << 50 << 100 << "50.000nm";
        QTest::newRow("flat") << keys << QList<double>(101, 300.0) << 50.0 << 69 << 0 << 100 << "100.000nm";
    }
    void fwhmOutermostPointsOfTheRun()
    {
        QFETCH(QList<double>, keys);
        QFETCH(QList<double>, values);
        QFETCH(double, x);
        QFETCH(int, peak);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(QString, text);
        const Fwhm f = measureFwhm(keys, values, x);
        QCOMPARE(f.status, Fwhm::Ok);
        QCOMPARE(f.peakIndex, peak);
        QCOMPARE(f.leftIndex, left);
        QCOMPARE(f.rightIndex, right);
        QCOMPARE(f.width, keys[right] - keys[left]);
        QCOMPARE(fwhmWidthText(f.width), text);
    }

    void fwhmRefusals_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("status");
        const QList<double> hump = filled(101, [](int i) { return triangle(i, 50, 10, 80); });
        QTest::newRow("click left of the curve") << hump << -20.0 << int(Fwhm::StartPointError);
        QTest::newRow("click on the first point") << hump << 0.0 << int(Fwhm::StartPointError);
        QTest::newRow("click on the last point") << hump << 100.0 << int(Fwhm::EndPointError);
        QTest::newRow("falling: no peak in the window")
            << filled(101, [](int i) { return 100.0 - i; }) << 10.0 << int(Fwhm::NoPeak);
        QTest::newRow("peak on the first point")
            << filled(101, [](int i) { return triangle(i, 0, 50, 80); }) << 2.0 << int(Fwhm::NoPeak);
    }
    void fwhmRefusals()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, x);
        QFETCH(int, status);
        QCOMPARE(int(measureFwhm(ramp(101, 0.0, 1.0), values, x).status), status);
    }

    void markerTexts()
    {
        QCOMPARE(peakLabel(532.456, 1234.5), QStringLiteral("Peak = 532.46nm(1235)"));
        QCOMPARE(valleyLabel(600, -2.5), QStringLiteral("Valley = 600.00nm(-3)"));
        QCOMPARE(fwhmPeakLabel(532.4561, 99.4), QStringLiteral("Peak=532.456nm(99)"));
        QCOMPARE(fwhmWidthText(4.70964), QStringLiteral("4.710nm"));
    }

    void cursorAndTracerSnapping()
    {
        const QList<double> keys{531.8, 532.0, 532.2, 532.2, 532.6};
        const QList<double> values{1, 2, 3, 4, 5};
        // The cursor reads the nearest point; the earlier of two equally near.
        QCOMPARE(cursorIndexFor(keys, 532.09), 1);
        QCOMPARE(cursorIndexFor(keys, 532.5), 4);
        QCOMPARE(cursorIndexFor(keys, 100), 0);
        QCOMPARE(cursorIndexFor({}, 5), 0);
        // The tracer takes the first key at or above the typed value.
        QCOMPARE(tracerIndexFor(keys, values, QStringLiteral("532.1")), 2);
        QCOMPARE(tracerIndexFor(keys, values, QStringLiteral("532.2")), 2);
        QCOMPARE(tracerIndexFor(keys, values, QStringLiteral("531.8")), 0);
        QCOMPARE(tracerIndexFor(keys, values, QStringLiteral("532.6")), 4);
        for (const char *bad : {"", "abc", "531.7", "532.61"})
            QVERIFY2(tracerIndexFor(keys, values, QString::fromLatin1(bad)) < 0, bad);
        QVERIFY(tracerIndexFor(keys, {}, QStringLiteral("532.1")) < 0);
    }

    void dragChoice_data()
    {
        QTest::addColumn<bool>("cursor");
        QTest::addColumn<bool>("base");
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<int>("candidate");
        QTest::addColumn<bool>("grab");
        QTest::newRow("neither") << false << false << 0.0 << 0.0 << int(DragLine::None) << false;
        QTest::newRow("cursor near") << true << false << 2.9 << 0.0 << int(DragLine::Cursor) << true;
        QTest::newRow("cursor at 3 px") << true << false << 3.0 << 0.0 << int(DragLine::Cursor) << false;
        QTest::newRow("base near") << false << true << 0.0 << 1.0 << int(DragLine::Base) << true;
        QTest::newRow("both: nearer cursor") << true << true << 1.0 << 2.0 << int(DragLine::Cursor) << true;
        QTest::newRow("both: tie goes to base") << true << true << 2.0 << 2.0 << int(DragLine::Base) << true;
        QTest::newRow("both far") << true << true << 40.0 << 50.0 << int(DragLine::Cursor) << false;
    }
    void dragChoice()
    {
        QFETCH(bool, cursor);
        QFETCH(bool, base);
        QFETCH(double, dx);
        QFETCH(double, dy);
        QFETCH(int, candidate);
        QFETCH(bool, grab);
        const DragChoice c = chooseDragLine(cursor, base, dx, dy);
        QCOMPARE(int(c.candidate), candidate);
        QCOMPARE(c.grab, grab);
        QCOMPARE(clampToRange(350, 100, 300), 300.0);
        QCOMPARE(clampToRange(-5, 100, 300), 100.0);
    }

    void scaleBounds()
    {
        // The points nearest to the range's ends count, even just outside it.
        const CurvePoints a{{400, 410, 420, 430, 440}, {5, 1, 2, 3, 50}};
        const CurvePoints b{{400, 425}, {0, 11}};
        YBounds y = yAutoScaleBounds({a}, 412, 428);
        QVERIFY(y.valid);
        QCOMPARE(y.lower, 1 - 0.2);
        QCOMPARE(y.upper, 3 + 0.2);
        y = yAutoScaleBounds({a, b}, 412, 428);
        QCOMPARE(y.lower, -1.1);   // 400 and 425 are b's points nearest to the ends
        QCOMPARE(y.upper, 12.1);
        QVERIFY(!yAutoScaleBounds({}, 0, 1).valid);
        QVERIFY(!yAutoScaleBounds({CurvePoints{}}, 0, 1).valid);

        PeakZoom z = peakZoomRanges({CurvePoints{{500, 600}, {100, 20}}});
        QVERIFY(z.valid);
        QCOMPARE(z.xLower, 495.0);
        QCOMPARE(z.xUpper, 505.0);
        QCOMPARE(z.yLower, 99.0);
        QCOMPARE(z.yUpper, 101.0);
        z = peakZoomRanges({CurvePoints{{1, 2}, {std::nan(""), INFINITY}}, CurvePoints{{700, 710}, {500, 500}}});
        QCOMPARE(z.xLower, 695.0);   // the first point with the largest value
        QCOMPARE(z.yLower, 498.0);
        QCOMPARE(z.yUpper, 502.0);
        QVERIFY(!peakZoomRanges({CurvePoints{{1}, {std::nan("")}}}).valid);
    }

    // -----------------------------------------------------------------
    // The page

    void toolsAreUsable()
    {
        Page p;
        for (const char *name : {"toolButtonScaleYAuto", "toolButtonScalePeak", "toolsCursorComboBox",
                                 "toolButtonTracerMonitor"}) {
            auto *w = p.child<QWidget>(QString::fromLatin1(name));
            QVERIFY2(w->isEnabled(), name);
            QVERIFY2(!w->toolTip().contains(QStringLiteral("尚未提供")), name);
        }
        QCOMPARE(p.child<QToolButton>("toolButtonScalePeak")->toolTip(),
                 QStringLiteral("放大最强峰附近区域，观察峰顶噪声（信噪比）"));
    }

    void markerMenuFromRightClick()
    {
        Page p;
        const QList<double> keys = ramp(101, 0.0, 1.0);
        p.show(overlapping(keys));
        p.setRanges(0, 100, -10, 120);
        std::unique_ptr<QMenu> menu(p->createMarkerMenu(41));
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << a->text();
        QCOMPARE(texts, QStringList({"取消", "寻峰", "寻谷", "半高峰宽", "清除所有"}));

        // A right click at 52 nm, then "寻峰".
        chooseInNextMenu(QStringLiteral("寻峰"));
        const QPoint at = p.pixel(52, 50);
        mouse(p.plot(), QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
        mouse(p.plot(), QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
        LabeledStraightLine *line = p.line(QStringLiteral("PeakLine_0"));
        QVERIFY(line);
        QCOMPARE(line->point1->coords().x(), 52.0);
        QCOMPARE(line->point2->coords().x(), 52.0);
        QCOMPARE(line->label(), QStringLiteral("Peak = 52.00nm(60)"));
        QCOMPARE(line->labelOffset(), 0.0);
        QCOMPARE(line->labelPlacement(), 1);
        QCOMPARE(line->layer()->name(), QStringLiteral("overlay"));
        QCOMPARE(line->pen().style(), Qt::DashLine);
        QCOMPARE(line->pen().color(), QColor(Qt::blue));
        // The click did not zoom.
        QCOMPARE(p.plot()->xAxis->range().lower, 0.0);
        QCOMPARE(p.plot()->xAxis->range().upper, 100.0);
    }

    void markersNumberAndClear()
    {
        Page p;
        const QList<double> keys = ramp(101, 0.0, 1.0);
        p.show(overlapping(keys));
        p.setRanges(0, 100, -10, 120);
        p->baseLineItem()->setVisible(true);
        p->markPeak(0, 41);
        p->markValley(0, 44);
        p->markFwhm(0, 41);
        const int h = QFontMetrics(QApplication::font()).boundingRect(QStringLiteral("Valley = 50.00nm(48)")).height();
        QCOMPARE(p.line("ValleyLine_1")->label(), QStringLiteral("Valley = 50.00nm(48)"));
        QCOMPARE(p.line("ValleyLine_1")->labelOffset(), double(h + 2));
        QCOMPARE(p.line("ValleyLine_1")->point1->coords().x(), 50.0);
        QVERIFY(p.line("PeakLine_0"));
        // The FWHM's peak line is the third marker line.
        LabeledStraightLine *fwhmPeak = p.line("PeakLine_2");
        QVERIFY(fwhmPeak);
        QCOMPARE(fwhmPeak->label(), QStringLiteral("Peak=40.000nm(100)"));

        // Area and width text at the run's outermost points 35 and 49.
        const QList<QCPAbstractItem *> fwhm = p.itemsNamed(QStringLiteral("FWHM_"));
        QCOMPARE(fwhm.size(), 2);
        auto *area = qobject_cast<QCPItemRect *>(fwhm[0]);
        auto *text = qobject_cast<QCPItemText *>(fwhm[1]);
        QVERIFY(area && text);
        QCOMPARE(area->objectName(), QStringLiteral("FWHM_0"));
        QCOMPARE(text->objectName(), QStringLiteral("FWHM_0"));
        QCOMPARE(area->topLeft->coords(), QPointF(35.0, 100.0));
        QCOMPARE(area->bottomRight->coords(), QPointF(49.0, -10.0));
        const CurveRgb rgb = getCurveColor(0);
        QCOMPARE(area->brush().color(), QColor(rgb.red, rgb.green, rgb.blue, 60));
        QCOMPARE(text->text(), QStringLiteral("14.000nm"));
        QCOMPARE(text->position->coords(), QPointF(49.0, 100.0));
        QCOMPARE(text->color(), QColor(Qt::red));
        QCOMPARE(text->font().pixelSize(), 16);

        // The area keeps its lower edge when the plot is rescaled; a second
        // FWHM gets k = 2.
        p.setRanges(0, 100, 20, 200);
        QCOMPARE(area->bottomRight->coords().y(), -10.0);
        p->markFwhm(0, 61);
        QCOMPARE(p.itemsNamed(QStringLiteral("FWHM_2")).size(), 2);
        QCOMPARE(qobject_cast<QCPItemText *>(p.itemsNamed(QStringLiteral("FWHM_2"))[1])->text(),
                 QStringLiteral("24.000nm"));

        p->clearMarkers();
        for (const char *part : {"PeakLine_", "ValleyLine_", "FWHM_"})
            QVERIFY2(p.itemsNamed(QString::fromLatin1(part)).isEmpty(), part);
        // The cursor line, cursor text and base line stay.
        QCOMPARE(p.plot()->itemCount(), 3);
        QCOMPARE(p.plot()->item(2)->objectName(), QStringLiteral("BaseLine"));
        // Numbering starts again.
        p->markPeak(0, 41);
        QVERIFY(p.line("PeakLine_0"));
    }

    // An empty curve: peak and valley draw and report nothing, FWHM reports
    // the start-point warning; nothing reads a point that is not there.
    void emptyCurveMarksNothing()
    {
        Page p;
        QSignalSpy logs(p.form.get(), &SpectrumWidgetForm::logMessage);
        LogCapture capture;
        const int items = p.plot()->itemCount();
        p->markPeak(0, 500);
        p->markValley(0, 500);
        QCOMPARE(p.plot()->itemCount(), items);
        QCOMPARE(logs.count(), 0);
        QVERIFY(!capture.containsFragment(QStringLiteral("<寻峰>")));
        p->markFwhm(0, 500);
        QCOMPARE(logs.count(), 1);
        QCOMPARE(logs.at(0).at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
        QCOMPARE(logs.at(0).at(2).toString(), QStringLiteral("半高峰宽起始点错误"));
        QCOMPARE(p.plot()->itemCount(), items);
        // Graph indexes that do not exist are ignored.
        p->markPeak(7, 500);
        p->markFwhm(-1, 500);
        QCOMPARE(logs.count(), 1);
    }

    void fwhmReports()
    {
        Page p;
        p.show(filled(101, [](int i) { return 100.0 - i; }));
        QSignalSpy logs(p.form.get(), &SpectrumWidgetForm::logMessage);
        p->markFwhm(0, 100);
        p->markFwhm(0, 30);
        QCOMPARE(logs.count(), 2);
        QCOMPARE(logs.at(0).at(2).toString(), QStringLiteral("半高峰宽终止点错误"));
        QCOMPARE(logs.at(0).at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
        QCOMPARE(logs.at(1).at(2).toString(), QStringLiteral("未发现峰值"));
        QCOMPARE(logs.at(1).at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_INFO);
        QCOMPARE(logs.at(1).at(1).toString(), kSerial);
        QVERIFY(p.itemsNamed(QStringLiteral("Line_")).isEmpty());
    }

    // With several visible curves the operator picks one; two curves of one
    // name are listed twice and either row marks the later one.
    void curvePicker()
    {
        Page p;
        const QList<double> keys = ramp(101, 0.0, 1.0);
        p.show(overlapping(keys));
        SpectrumCurveData h;
        h.displayName = QStringLiteral("run1");
        h.curveKey = QStringLiteral("run1");
        h.visible = true;
        h.color = Qt::red;
        h.width = 1;
        h.wavelengths = keys;
        h.scopeData = filled(101, [](int i) { return triangle(i, 60, 5, 900); });
        p->addHistoryCurve(h);
        SpectrumCurveData twin = h;
        twin.curveKey = QStringLiteral("run1b");   // a second curve with the legend name "run1"
        twin.scopeData = filled(101, [](int i) { return triangle(i, 63, 5, 700); });
        p->addHistoryCurve(twin);
        SpectrumCurveData hidden = h;
        hidden.curveKey = QStringLiteral("hidden");
        hidden.displayName = QStringLiteral("hidden");
        hidden.visible = false;
        p->addHistoryCurve(hidden);

        for (int row : {1, 2}) {
            p->chooseCurveForPeak(60);
            auto *picker = p->findChild<GraphListForm *>();
            QVERIFY(picker);
            QCOMPARE(picker->windowTitle(), QStringLiteral("选择曲线"));
            QVERIFY(picker->isVisible());
            QCOMPARE(picker->windowModality(), Qt::ApplicationModal);
            QVERIFY(picker->testAttribute(Qt::WA_DeleteOnClose));
            auto *table = picker->findChild<QTableWidget *>(QStringLiteral("tableWidgetGraphList"));
            QStringList names;
            for (int r = 0; r < table->rowCount(); ++r)
                names << table->item(r, 0)->text();
            QCOMPARE(names, QStringList({"实时数据", "run1", "run1"}));
            QVERIFY(p.itemsNamed(QStringLiteral("PeakLine_")).size() == row - 1);   // nothing before the choice
            table->selectRow(row);
            picker->findChild<QToolButton *>(QStringLiteral("toolButtonGraphSelectedOK"))->click();
            QTRY_VERIFY(!p->findChild<GraphListForm *>());
            // The later "run1" (peak at 63 nm, 700) is marked whichever row.
            LabeledStraightLine *line = p.line(QStringLiteral("PeakLine_%1").arg(row - 1));
            QVERIFY(line);
            QCOMPARE(line->label(), QStringLiteral("Peak = 63.00nm(700)"));
        }

        // Cancel marks nothing.
        p->chooseCurveForValley(60);
        auto *picker = p->findChild<GraphListForm *>();
        picker->findChild<QToolButton *>(QStringLiteral("toolButtonGraphSelectedCancel"))->click();
        QTRY_VERIFY(!p->findChild<GraphListForm *>());
        QVERIFY(p.itemsNamed(QStringLiteral("ValleyLine_")).isEmpty());

        // The live curve picked by name.
        p->chooseCurveForFwhm(41);
        picker = p->findChild<GraphListForm *>();
        picker->findChild<QTableWidget *>()->selectRow(0);
        picker->findChild<QToolButton *>(QStringLiteral("toolButtonGraphSelectedOK"))->click();
        QTRY_COMPARE(p.itemsNamed(QStringLiteral("FWHM_0")).size(), 2);
    }

    void oneVisibleCurveNeedsNoPicker()
    {
        Page p;
        p.show(overlapping(ramp(101, 0.0, 1.0)));
        p->chooseCurveForValley(44);
        QVERIFY(!p->findChild<GraphListForm *>());
        QVERIFY(p.line(QStringLiteral("ValleyLine_0")));
        p->liveGraph()->setVisible(false);
        p->chooseCurveForPeak(52);
        QVERIFY(!p->findChild<GraphListForm *>());
        QVERIFY(!p.line(QStringLiteral("PeakLine_1")));
    }

    void cursorFollowsCurve()
    {
        Page p(ramp(101, 400.0, 2.0));
        p.show(filled(101, [](int i) { return 10.0 * i; }));
        p.setRanges(400, 600, -100, 1100);
        QComboBox *box = p.cursorBox();
        QCOMPARE(box->itemText(1), kSerial);
        box->setCurrentText(kSerial);
        QCOMPARE(p->cursorCurve(), p->liveGraph());
        QVERIFY(p->cursorLineItem()->visible());
        QVERIFY(p->cursorTextItem()->visible());
        QVERIFY(!p.child<QGroupBox>("groupBoxTracerMonitor")->isHidden());
        // The middle of the key range; the plot's text reads the cursor
        // there. The tracer monitor's box and label are not the cursor's:
        // choosing leaves them as they were.
        auto *spin = p.child<QDoubleSpinBox>("doubleSpinBoxTracerMonitor");
        auto *label = p.child<QLabel>("labelTracerMonitor");
        QCOMPARE(p->cursorLineKey(), 500.0);
        QCOMPARE(p->cursorPointIndex(), 50);
        QCOMPARE(p->cursorTextItem()->text(), kSerial + QStringLiteral("=>波长:500.000 值:500.000"));
        QCOMPARE(label->text(), QString());
        QCOMPARE(spin->value(), 400.0);
        spin->setValue(421.3);   // what the operator typed

        // Drag the line with the mouse: it ends exactly under the mouse, the
        // read-out is the nearest point; no zoom rectangle.
        const QPoint from = p.pixel(500, 500);
        press(p.plot(), from);
        QVERIFY(p->isDraggingCursorLine());
        QCOMPARE(p.plot()->selectionRectMode(), QCP::srmNone);
        QCOMPARE(p.plot()->cursor().shape(), Qt::SplitHCursor);
        const QPoint mid = p.pixel(530, 200);
        moveTo(p.plot(), mid);
        QCOMPARE(p->cursorLineKey(), p.plot()->xAxis->pixelToCoord(mid.x()));
        const QPoint to = p.pixel(547.3, 800);
        moveTo(p.plot(), to);
        release(p.plot(), to);
        QVERIFY(!p->isDraggingCursorLine());
        QCOMPARE(p.plot()->selectionRectMode(), QCP::srmZoom);
        const double key = p.plot()->xAxis->pixelToCoord(to.x());
        QCOMPARE(p->cursorLineKey(), key);
        QCOMPARE(p->cursorLineItem()->point1->coords().x(), key);
        const int nearest = int(std::lround((key - 400.0) / 2.0));
        QCOMPARE(p->cursorPointIndex(), nearest);
        QCOMPARE(p->cursorTextItem()->text(),
                 kSerial + QStringLiteral("=>") + SpectrumWidgetForm::cursorValueText(key, 10.0 * nearest));
        // The drag does not write the monitor: the typed wavelength stays.
        QCOMPARE(spin->value(), 421.3);
        QCOMPARE(label->text(), QString());
        QCOMPARE(p.plot()->xAxis->range().lower, 400.0);
        QCOMPARE(p.plot()->xAxis->range().upper, 600.0);
        // The next frame reads the live curve at the cursor's point: the
        // plot's text at the line, the label at the point's wavelength.
        p.show(filled(101, [](int i) { return 3.0 * i; }));
        QCOMPARE(p->cursorTextItem()->text(),
                 kSerial + QStringLiteral("=>") + SpectrumWidgetForm::cursorValueText(key, 3.0 * nearest));
        QCOMPARE(label->text(), SpectrumWidgetForm::cursorValueText(400.0 + 2.0 * nearest, 3.0 * nearest));
        QCOMPARE(spin->value(), 421.3);

        // Back to "None": the cursor and the tracer monitor hide.
        box->setCurrentText(QStringLiteral("None"));
        QVERIFY(!p->cursorLineItem()->visible());
        QVERIFY(!p->cursorTextItem()->visible());
        QVERIFY(!p->cursorCurve());
        QVERIFY(p.child<QGroupBox>("groupBoxTracerMonitor")->isHidden());
    }

    // Reopening files starts the cursor over: line, read-out and tracer
    // monitor go, the selector offers "None" and the live curve.
    void reopeningFilesDropsTheCursor()
    {
        Page p(ramp(101, 400.0, 2.0));
        p.show(filled(101, [](int i) { return 10.0 * i; }));
        QMap<double, double> points;
        for (int i = 0; i < 101; ++i)
            points.insert(400.0 + 2.0 * i, i);
        p->addHistorySpectrumFiles({{QStringLiteral("run1.sc"), points}});
        p.cursorBox()->setCurrentText(QStringLiteral("run1"));
        QVERIFY(p->cursorCurve());
        QVERIFY(!p.child<QGroupBox>("groupBoxTracerMonitor")->isHidden());
        p->addHistorySpectrumFiles({{QStringLiteral("run2.sc"), points}});
        QVERIFY(!p->cursorCurve());
        QVERIFY(!p->cursorLineItem()->visible());
        QVERIFY(!p->cursorTextItem()->visible());
        QVERIFY(p.child<QGroupBox>("groupBoxTracerMonitor")->isHidden());
        QCOMPARE(p.cursorBox()->currentText(), QStringLiteral("None"));
        QCOMPARE(p.cursorBox()->count(), 3);
    }

    void pressAwayFromLinesZooms()
    {
        Page p(ramp(101, 400.0, 2.0));
        p.show(filled(101, [](int i) { return 10.0 * i; }));
        p.setRanges(400, 600, -100, 1100);
        p.cursorBox()->setCurrentText(kSerial);
        // 4 px right of the cursor line: not grabbed, the rectangle zooms.
        const QPoint from = p.pixel(500, 900) + QPoint(4, 0);
        const QPoint to = p.pixel(560, 100);
        press(p.plot(), from);
        QVERIFY(!p->isDraggingCursorLine());
        QCOMPARE(p.plot()->selectionRectMode(), QCP::srmZoom);
        moveTo(p.plot(), (from + to) / 2);
        moveTo(p.plot(), to);
        release(p.plot(), to);
        QVERIFY(p.plot()->xAxis->range().lower > 500.0);
        QVERIFY(p.plot()->xAxis->range().upper < 561.0);
        QVERIFY(std::abs(p->cursorLineKey() - 500.0) < 1e-9);   // the cursor did not move
    }

    void cursorOnEmptyCurveRefused()
    {
        Page p;   // no frame yet: the live graph has no points
        QSignalSpy logs(p.form.get(), &SpectrumWidgetForm::logMessage);
        p.cursorBox()->setCurrentText(kSerial);
        QCOMPARE(p.cursorBox()->currentText(), QStringLiteral("None"));
        QVERIFY(!p->cursorLineItem()->visible());
        QVERIFY(!p->cursorCurve());
        QCOMPARE(logs.count(), 1);
        QCOMPARE(logs.at(0).at(2).toString(), QStringLiteral("未发现数据"));
        QCOMPARE(logs.at(0).at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
    }

    void baseLineDrag()
    {
        Page p(ramp(101, 400.0, 2.0));
        p.show(filled(101, [](int i) { return 10.0 * i; }));
        p.setRanges(400, 600, 100, 300);
        p.child<QCheckBox>("checkBoxBaseLine")->click();
        LabeledStraightLine *base = p->baseLineItem();
        QVERIFY(base->visible());
        QCOMPARE(base->point1->coords().y(), 200.0);

        press(p.plot(), p.pixel(450, 200) + QPoint(0, 2));
        QVERIFY(p->isDraggingBaseLine());
        QCOMPARE(p.plot()->selectionRectMode(), QCP::srmNone);
        QCOMPARE(p.plot()->cursor().shape(), Qt::SplitVCursor);
        const QPoint to = p.pixel(470, 251.7);
        moveTo(p.plot(), to);
        const double y = p.plot()->yAxis->pixelToCoord(to.y());
        QCOMPARE(base->point1->coords().y(), y);
        QCOMPARE(base->point2->coords().y(), y);
        QCOMPARE(base->label(), QString::number(y, 'f', 2));
        QCOMPARE(base->labelPlacement(), 0);
        // Beyond the top of the range it stays at the range's bound.
        const QPoint above = p.pixel(470, 400);
        moveTo(p.plot(), above);
        QCOMPARE(base->point1->coords().y(), 300.0);
        release(p.plot(), above);
        QVERIFY(!p->isDraggingBaseLine());
        QCOMPARE(base->point1->coords().y(), 300.0);
        QCOMPARE(base->label(), QStringLiteral("300.00"));
        // Below the range: the lower bound.
        press(p.plot(), p.pixel(450, 300));
        const QPoint below = p.pixel(450, -50);
        moveTo(p.plot(), below);
        release(p.plot(), below);
        QCOMPARE(base->point1->coords().y(), 100.0);

        // Hovering near the line shows the split cursor, away the arrow.
        moveTo(p.plot(), p.pixel(450, 100) + QPoint(0, -1), Qt::NoButton);
        QCOMPARE(p.plot()->cursor().shape(), Qt::SplitVCursor);
        moveTo(p.plot(), p.pixel(450, 200), Qt::NoButton);
        QCOMPARE(p.plot()->cursor().shape(), Qt::ArrowCursor);
    }

    // With both lines near the press, the nearer one is taken, the base line
    // on a tie.
    void nearerLineIsDragged()
    {
        Page p(ramp(101, 400.0, 2.0));
        p.show(filled(101, [](int i) { return 10.0 * i; }));
        p.setRanges(400, 600, 100, 300);
        p.cursorBox()->setCurrentText(kSerial);          // cursor at 500
        p.child<QCheckBox>("checkBoxBaseLine")->click();  // base line at 200
        const QPoint cross = p.pixel(500, 200);
        press(p.plot(), cross + QPoint(0, 2));
        QVERIFY(p->isDraggingCursorLine());
        QVERIFY(!p->isDraggingBaseLine());
        release(p.plot(), cross + QPoint(0, 2));
        press(p.plot(), cross + QPoint(2, 0));
        QVERIFY(p->isDraggingBaseLine());
        QVERIFY(!p->isDraggingCursorLine());
        release(p.plot(), cross + QPoint(2, 0));
        QVERIFY(!p->isDraggingBaseLine());
    }

    void tracerMonitor()
    {
        const QList<double> wl{531.6, 531.8, 532.0, 532.2, 532.4};
        Page p(wl);
        p.show({1, 2, 3, 4, 5});
        p.cursorBox()->setCurrentText(kSerial);
        auto *spin = p.child<QDoubleSpinBox>("doubleSpinBoxTracerMonitor");
        auto *label = p.child<QLabel>("labelTracerMonitor");
        auto *button = p.child<QToolButton>("toolButtonTracerMonitor");
        // Chosen, the cursor sits at the middle of the curve; the box keeps
        // the start of the wavelength range and the label stays empty.
        QCOMPARE(p->cursorLineKey(), 532.0);
        QCOMPARE(spin->value(), 531.6);
        QCOMPARE(label->text(), QString());

        // Placed by the monitor at the first wavelength not below the typed
        // one: the line, the label and the text on the plot move; the box
        // keeps what was typed.
        spin->setValue(532.1);
        button->click();
        QCOMPARE(label->text(), QStringLiteral("波长:532.200 值:4.000"));
        QCOMPARE(p->cursorPointIndex(), 3);
        QCOMPARE(p->cursorLineKey(), 532.2);
        QCOMPARE(p->cursorLineItem()->point1->coords().x(), 532.2);
        QCOMPARE(spin->value(), 532.1);
        QCOMPARE(p->cursorTextItem()->text(), kSerial + QStringLiteral("=>波长:532.200 值:4.000"));

        // A new frame refreshes the label and the plot's text from the
        // cursor's point.
        p.show({10, 20, 30, 40, 50});
        QCOMPARE(label->text(), QStringLiteral("波长:532.200 值:40.000"));
        QCOMPARE(p->cursorTextItem()->text(), kSerial + QStringLiteral("=>波长:532.200 值:40.000"));

        // The first pixel is followed like any other.
        spin->setValue(531.6);
        button->click();
        p.show({7, 20, 30, 40, 50});
        QCOMPARE(label->text(), QStringLiteral("波长:531.600 值:7.000"));
        QCOMPARE(p->cursorTextItem()->text(), kSerial + QStringLiteral("=>波长:531.600 值:7.000"));

        // Outside the wavelengths: nothing changes.
        spin->setValue(600);
        button->click();
        QCOMPARE(label->text(), QStringLiteral("波长:531.600 值:7.000"));
        QCOMPARE(p->cursorPointIndex(), 0);
    }

    // While spectra flow the operator types a wavelength into the monitor's
    // box: each frame refreshes the label and the text on the plot, never
    // the box, so what is typed stays and the button places the cursor
    // there. Choosing the cursor again does not write the box either.
    void typingInTheTracerBoxSurvivesLiveFrames()
    {
        const QList<double> wl{531.6, 531.8, 532.0, 532.2, 532.4};
        Page p(wl);
        p.show({1, 2, 3, 4, 5});
        p.cursorBox()->setCurrentText(kSerial);
        auto *spin = p.child<QDoubleSpinBox>("doubleSpinBoxTracerMonitor");
        auto *label = p.child<QLabel>("labelTracerMonitor");
        QCOMPARE(spin->text(), QStringLiteral("531.60"));

        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("53"));
        QCOMPARE(spin->text(), QStringLiteral("53"));
        p.show({10, 20, 30, 40, 50});
        QCOMPARE(spin->text(), QStringLiteral("53"));
        QCOMPARE(label->text(), QStringLiteral("波长:532.000 值:30.000"));
        QCOMPARE(p->cursorTextItem()->text(), kSerial + QStringLiteral("=>波长:532.000 值:30.000"));

        QTest::keyClicks(spin, QStringLiteral("2.3"));
        p.show({11, 21, 31, 41, 51});
        QCOMPARE(spin->text(), QStringLiteral("532.3"));
        QCOMPARE(label->text(), QStringLiteral("波长:532.000 值:31.000"));

        // Confirmed: the cursor goes to the first wavelength not below the
        // typed one; the box still shows what was typed, also after the
        // next frame.
        p.child<QToolButton>("toolButtonTracerMonitor")->click();
        QCOMPARE(p->cursorLineKey(), 532.4);
        QCOMPARE(p->cursorPointIndex(), 4);
        QCOMPARE(label->text(), QStringLiteral("波长:532.400 值:51.000"));
        QCOMPARE(p->cursorTextItem()->text(), kSerial + QStringLiteral("=>波长:532.400 值:51.000"));
        QCOMPARE(spin->text(), QStringLiteral("532.3"));
        p.show({12, 22, 32, 42, 52});
        QCOMPARE(label->text(), QStringLiteral("波长:532.400 值:52.000"));
        QCOMPARE(spin->text(), QStringLiteral("532.3"));

        // Choosing the cursor again puts it at the middle; the box keeps the
        // typed wavelength, and the label reads the cursor's point from the
        // next frame on.
        p.cursorBox()->setCurrentText(QStringLiteral("None"));
        p.cursorBox()->setCurrentText(kSerial);
        QCOMPARE(p->cursorLineKey(), 532.0);
        QCOMPARE(p->cursorTextItem()->text(), kSerial + QStringLiteral("=>波长:532.000 值:32.000"));
        QCOMPARE(spin->text(), QStringLiteral("532.3"));
        QCOMPARE(label->text(), QStringLiteral("波长:532.400 值:52.000"));
        p.show({13, 23, 33, 43, 53});
        QCOMPARE(label->text(), QStringLiteral("波长:532.000 值:33.000"));
        QCOMPARE(spin->text(), QStringLiteral("532.3"));
    }

    // The monitor reads the live curve while the cursor follows a history
    // curve of other values and shifted wavelengths; the plot's text reads
    // the history curve at its own point nearest to the line, never at the
    // live curve's index.
    void tracerReadsTheLiveCurveWhateverTheCursorFollows()
    {
        const QList<double> wl{531.6, 531.8, 532.0, 532.2, 532.4};
        Page p(wl);
        p.show({1, 2, 3, 4, 5});
        p.setRanges(531.5, 532.7, 0, 600);
        SpectrumCurveData h;
        h.displayName = QStringLiteral("run1");
        h.curveKey = QStringLiteral("run1");
        h.visible = true;
        h.color = Qt::red;
        h.width = 1;
        h.wavelengths = {531.8, 532.0, 532.2, 532.4, 532.6};   // one pixel on
        h.scopeData = {100, 200, 300, 400, 500};
        p->addHistoryCurve(h);
        p.cursorBox()->setCurrentText(QStringLiteral("run1"));
        QCOMPARE(p->cursorCurve()->objectName(), QStringLiteral("run1"));
        auto *spin = p.child<QDoubleSpinBox>("doubleSpinBoxTracerMonitor");
        auto *label = p.child<QLabel>("labelTracerMonitor");

        spin->setValue(532.1);
        p.child<QToolButton>("toolButtonTracerMonitor")->click();
        // Live point 3 (532.2, 4); on the history curve 532.2 is point 2.
        QCOMPARE(p->cursorLineKey(), 532.2);
        QCOMPARE(p->cursorPointIndex(), 3);
        QCOMPARE(label->text(), QStringLiteral("波长:532.200 值:4.000"));
        QCOMPARE(p->cursorTextItem()->text(), QStringLiteral("run1=>波长:532.200 值:300.000"));
        QCOMPARE(spin->value(), 532.1);

        // Dragging along the history curve moves the line and the plot's
        // text only: the box and the label keep what the monitor set.
        const QPoint from = p.pixel(532.2, 200);
        const QPoint to = p.pixel(532.45, 200);
        press(p.plot(), from);
        QVERIFY(p->isDraggingCursorLine());
        moveTo(p.plot(), to);
        release(p.plot(), to);
        const double key = p.plot()->xAxis->pixelToCoord(to.x());
        QCOMPARE(p->cursorLineKey(), key);
        QCOMPARE(p->cursorTextItem()->text(),
                 QStringLiteral("run1=>") + SpectrumWidgetForm::cursorValueText(key, key < 532.5 ? 400.0 : 500.0));
        QCOMPARE(label->text(), QStringLiteral("波长:532.200 值:4.000"));
        QCOMPARE(spin->value(), 532.1);
    }

    void yAutoScaleButton()
    {
        Page p(ramp(101, 400.0, 2.0));
        p.show(filled(101, [](int i) { return i == 60 ? 1000.0 : 10.0 * (i % 7); }));
        p.setRanges(401.2, 419.2, -5000, 5000);   // 400 and 420, just outside, are nearest to the ends
        p.child<QToolButton>("toolButtonScaleYAuto")->click();
        // Values of points 0..10: 0,10,...,60,0,10,20,30: 0..60, pad 6.
        QCOMPARE(p.plot()->yAxis->range().lower, -6.0);
        QCOMPARE(p.plot()->yAxis->range().upper, 66.0);
        // Hidden curves do not count; without any the range stays.
        p->liveGraph()->setVisible(false);
        p.setRanges(400, 600, -1, 1);
        p.child<QToolButton>("toolButtonScaleYAuto")->click();
        QCOMPARE(p.plot()->yAxis->range().lower, -1.0);
        QCOMPARE(p.plot()->yAxis->range().upper, 1.0);
    }

    void scalePeakButton_data()
    {
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::newRow("100") << 100.0 << 99.0 << 101.0;
        QTest::newRow("500") << 500.0 << 498.0 << 502.0;
        QTest::newRow("40000") << 40000.0 << 39840.0 << 40160.0;
    }
    void scalePeakButton()
    {
        QFETCH(double, top);
        QFETCH(double, lower);
        QFETCH(double, upper);
        Page p(ramp(101, 400.0, 2.0));
        p.show(filled(101, [top](int i) { return i == 30 ? top : 1.0; }));
        auto *button = p.child<QToolButton>("toolButtonScalePeak");
        QCOMPARE(button->text(), QStringLiteral("峰区放大"));
        button->click();
        QCOMPARE(p.plot()->xAxis->range().lower, 455.0);
        QCOMPARE(p.plot()->xAxis->range().upper, 465.0);
        QCOMPARE(p.plot()->yAxis->range().lower, lower);
        QCOMPARE(p.plot()->yAxis->range().upper, upper);
    }

    void selectionKeepsAxesAndLegendTogether()
    {
        Page p;
        p.show(overlapping(ramp(101, 0.0, 1.0)));
        p.plot()->xAxis->setSelectedParts(QCPAxis::spTickLabels);
        p.plot()->legend->itemWithPlottable(p->liveGraph())->setSelected(true);
        p->onPlotSelectionChanged();
        QCOMPARE(p.plot()->xAxis2->selectedParts(), QCPAxis::spAxis | QCPAxis::spTickLabels);
        QCOMPARE(p.plot()->xAxis->selectedParts(), QCPAxis::spAxis | QCPAxis::spTickLabels);
        QCOMPARE(p.plot()->yAxis->selectedParts(), QCPAxis::SelectableParts());
        QCOMPARE(p->liveGraph()->selection().dataRange(), p->liveGraph()->data()->dataRange());
    }

    // The page with a live spectrum and a peak, a valley and an FWHM
    // marked; with ORVANTA_SCREENSHOT_DIR set the picture is kept there.
    void screenshot()
    {
        const QList<double> wl = spectrometerGrid();
        Page p(wl);
        p.form->resize(1280, 640);
        const QList<double> a = gaussian(wl, 532.3, 2.0, 42000.0, 1500.0);
        const QList<double> b = gaussian(wl, 610.0, 14.0, 21000.0);
        const QList<double> c = gaussian(wl, 700.0, 2.5, 8000.0);
        p.show(filled(2048, [&](int i) { return a[i] + b[i] + c[i] + 250 * std::sin(i * 0.9); }), {1.0});
        p.setRanges(480, 760, -2000, 48000);
        p->markFwhm(0, 532.5);
        p->markPeak(0, 610.5);
        p->markValley(0, 668.0);
        QCOMPARE(p.itemsNamed(QStringLiteral("FWHM_")).size(), 2);
        QVERIFY(p.line(QStringLiteral("PeakLine_0")));
        QVERIFY(p.line(QStringLiteral("PeakLine_1")));
        QVERIFY(p.line(QStringLiteral("ValleyLine_2")));
        const QString width = qobject_cast<QCPItemText *>(p.itemsNamed(QStringLiteral("FWHM_0"))[1])->text();
        QVERIFY(std::abs(width.chopped(2).toDouble() - kFwhmPerSigma * 2.0) < 0.05 * kFwhmPerSigma * 2.0);
        p.cursorBox()->setCurrentText(kSerial);
        p.child<QCheckBox>("checkBoxBaseLine")->click();
        p.plot()->replot();
        const QImage img = p.form->grab().toImage();
        QVERIFY(!img.isNull());
        const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(img.save(QDir(dir).filePath(QStringLiteral("spectrum-markers.png"))));
    }
};

ORV_TEST_MAIN(TestSpectrumPlotTools)
#include "tst_spectrumplottools.moc"
