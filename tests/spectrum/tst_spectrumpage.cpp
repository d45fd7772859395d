/*
 * Tests the live spectrum page on its own, built with no parent and so with no main window to ask,
 * through the Page fixture, which shows it at a fixed size and lays the plot out first. Frames are
 * fed straight into onUpdateData, and each slot then reads the result back in several places: the
 * live graph's keys and values, the toggled type buttons, the axis ranges and labels, the peak
 * summary labels, and the logMessage and dataProcessed signals. Many rows rely on the frame() test
 * data, whose Scope list for 50 points runs 1000 .. 1049 and whose type lists start at (type + 1)
 * * 1000. The stored ranges set by Page::ranges() are the reference values in most scaling checks.
 */
#include "dialogs/GraphPresetSettingsDialog.h"
#include "dialogs/GraphSettingsDialog.h"
#include "dialogs/LabeledStraightLine.h"
#include "dialogs/OrvantaPlot.h"
#include "tests/support/SignalWait.h"
#include "tests/spectrum/SpectrumTestData.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/support/TestMain.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>

#include <memory>

using namespace SpectrumTestData;

namespace {

// Serial number given to every page; it also becomes the live curve's key, the live graph's object
// name and the second entry of the cursor selector.
const QString kSerial = QStringLiteral("SN-PAGE");

// Owns one shown page and offers shortcuts for finding its children and reading its live graph, so
// each slot can start from a fresh page.
struct Page
{
    // Owned here rather than as a member object so that a slot can build the page with its own
    // wavelength list and still hand out the raw pointer to QSignalSpy.
    std::unique_ptr<SpectrumWidgetForm> form;

    // The default grid is 50 points from 400 nm in steps of 2, so it ends at 400 + 49 * 2 = 498
    // nm, the x range many checks expect.
    explicit Page(const QList<double> &wavelengths = ramp(50, 400.0, 2.0))
        : form(new SpectrumWidgetForm(nullptr, kSerial, QStringLiteral("光谱"), wavelengths))
    {
        form->resize(1179, 600);
        form->show();
        // Without this replot the axis rectangle has no pixel size yet, and coordToPixel and the
        // zoom rectangle in the later slots would work on an empty area.
        plot()->replot();   // lay the plot out for pixel work
    }
    // Lets a slot call page methods as p->method() without going through form.
    SpectrumWidgetForm *operator->() const { return form.get(); }
    OrvantaPlot *plot() const { return form->plot(); }
    // Looks children up by object name, so a renamed widget makes these helpers return null and
    // the slot fails at the first use.
    template <typename T> T *child(const QString &name) const { return form->findChild<T *>(name); }
    QToolButton *button(const QString &name) const { return child<QToolButton>(name); }
    // Relies on the two summary values being found in creation order: index 0 is the maximum
    // intensity, index 1 the peak wavelength. value() returns null rather than failing if the
    // label is missing.
    QLabel *peakValue() const { return form->findChildren<QLabel *>(QStringLiteral("SpectrumPeakValue")).value(0); }
    QLabel *peakWavelength() const
    {
        // Second value label, the wavelength at the maximum, shown with three decimals and " nm"
        // in the checks below.
        return form->findChildren<QLabel *>(QStringLiteral("SpectrumPeakValue")).value(1);
    }
    // Reads the live graph's data afresh on each call, so two calls in one check may see different
    // frames if one arrives in between.
    QList<double> liveValues() const
    {
        QList<double> k, v;
        OrvantaPlot::graphData(form->liveGraph(), &k, &v);
        return v;
    }
    QList<double> liveKeys() const
    {
        QList<double> k, v;
        OrvantaPlot::graphData(form->liveGraph(), &k, &v);
        return k;
    }
    // Order of the names matches the measure type numbers 0 .. 5, which is what downAt() builds
    // its expected list against.
    QList<bool> buttonsDown() const
    {
        QList<bool> down;
        // isDown() rather than isChecked() is read, since the page marks the current type by
        // holding its button down.
        for (const char *n : {"toolButtonScope", "toolButtonScopeDark", "toolButtonAbsorbance",
                              "toolButtonTransmissivity", "toolButtonReflection", "toolButtonPower"})
            down.append(button(QString::fromLatin1(n))->isDown());
        return down;
    }
    void ranges()   // stored y ranges distinct from the defaults
    {
        // Twelve values as six lower/upper pairs for types 0 .. 5: Scope -100 .. 60000, Scope-dark
        // -50 .. 50000, absorbance -0.5 .. 2.5, transmission -5 .. 110, reflection -6 .. 111,
        // power 0 .. 80. The same order is what saveScaleAnnouncesRanges expects back.
        form->setMeasureModeRanges(-100, 60000, -50, 50000, -0.5, 2.5, -5, 110, -6, 111, 0, 80);
    }
    // Draws no more replots than those already queued.
    void settle() const { SignalWait::waitMs(20); }
};

// Expected button state for a type: one true at the type's index, in the order used by
// buttonsDown().
QList<bool> downAt(int type)
{
    QList<bool> d(6, false);
    // An out-of-range type gives six false entries, a state the page is never expected to show.
    if (type >= 0 && type < 6)
        d[type] = true;
    return d;
}

// Builds a stored curve of n points on the page's default grid whose only non-zero list is Scope,
// held at a flat level; all other type lists are zeros of the same length.
SpectrumCurveData historyCurve(const QString &key, int n, double level)
{
    SpectrumCurveData c;
    c.displayName = key;
    c.curveKey = key;
    c.visible = true;
    c.color = QColor(200, 0, 200);
    c.width = 2;
    c.wavelengths = ramp(n, 400.0, 2.0);
    c.measureType = 0;
    // For example level 300 and n 50 give fifty values of 300, so after autoScaleY this curve adds
    // 300 to the range of values seen.
    c.scopeData = filled(n, [level](int) { return level; });
    c.scopeDarkData = filled(n, [](int) { return 0.0; });
    // Copies the zero list into each remaining type, so switching the page away from Scope draws
    // this curve as a line at 0.
    c.absorbanceData = c.scopeDarkData;
    c.transmissionData = c.scopeDarkData;
    c.reflectionData = c.scopeDarkData;
    c.powerData = c.scopeDarkData;
    return c;
}

} // namespace

// The live spectrum page: widgets, display types and their prerequisites,
// live frames, scaling, the peak summary, menus, dialogs, switches and the
// backward zoom rectangle.
class TestSpectrumPage : public QObject
{
    Q_OBJECT
private slots:
    // Checks the names, texts and styling of the tool strips and the peak summary as built, before
    // any frame arrives.
    void widgetTree()
    {
        Page p;
        const QList<QPair<QString, QString>> texts = {
            {"toolButtonOpen", "打开"},         {"toolButtonSave", "保存"},
            {"toolButtonSaveAs", "另存为"},      {"toolButtonConvertedSave", "转换保存"},
            {"toolButtonExportFile", "导出"},    {"toolButtonLegend", "图例"},
            {"toolButtonScope", "光谱值"},       {"toolButtonScopeDark", "扣暗光谱"},
            {"toolButtonAbsorbance", "吸光度"},  {"toolButtonTransmissivity", "透射率"},
            {"toolButtonReflection", "反射率"},  {"toolButtonPower", "光功率"},
            {"toolButtonScaleYAuto", "Y轴"},     {"toolButtonScaleDefault", "默认"},
            {"toolButtonScaleCustom", "自定义"}, {"toolButtonScalePeak", "峰区放大"},
        };
        // Each name must exist; QVERIFY2 names the missing button before the next lines would
        // dereference a null pointer.
        for (const auto &[name, text] : texts) {
            QToolButton *b = p.button(name);
            QVERIFY2(b, qPrintable(name));
            QCOMPARE(b->text(), text);
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QCOMPARE(b->iconSize(), QSize(25, 25));
            // The property is compared as the string "true", so a bool property would make
            // toString() read "true" too, but any other value fails.
            QCOMPARE(b->property("spectrumToolbar").toString(), QStringLiteral("true"));
            QVERIFY(b->autoRaise());
            // Only the start of the style sheet is checked, leaving the rest of it free to change.
            QVERIFY(b->styleSheet().startsWith(QStringLiteral("QToolButton {background: transparent;")));
        }
        QCOMPARE(p.button("toolButtonScaleCustom")->toolTip(), QStringLiteral("重置为预设比例"));
        QCOMPARE(p.button("toolButtonScaleCustom")->popupMode(), QToolButton::MenuButtonPopup);
        QCOMPARE(p.button("toolButtonExportFile")->popupMode(), QToolButton::MenuButtonPopup);
        QCOMPARE(p.button("toolButtonScalePeak")->parentWidget(), p.child<QGroupBox>("groupBoxScaleOption"));
        QCOMPARE(p.button("toolButtonTracerMonitor")->text(), QStringLiteral("监测"));
        QCOMPARE(p.button("toolButtonTracerMonitor")->toolButtonStyle(), Qt::ToolButtonTextOnly);

        auto *tabs = p.child<QTabWidget>("tabWidgetSpectrum");
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("主页"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("工具"));
        QCOMPARE(tabs->currentIndex(), 0);

        const QList<QPair<QString, QString>> groups = {{"groupBoxTracer", "游标"},
                                                       {"groupBoxLegendOptions", "图例"},
                                                       {"groupBoxGrid", "栅格"},
                                                       {"groupBoxBaseLine", "基线"},
                                                       {"groupBoxTracerMonitor", "游标设置"}};
        for (const auto &[name, title] : groups)
            QCOMPARE(p.child<QGroupBox>(name)->title(), title);
        for (const char *name : {"groupBoxLegend", "groupBoxMeasureMode", "groupBoxScaleOption", "groupBoxFileOptions",
                                 "groupBoxTracer", "groupBoxLegendOptions", "groupBoxGrid", "groupBoxBaseLine"}) {
            auto *g = p.child<QGroupBox>(QString::fromLatin1(name));
            QVERIFY(g->isFlat());
            // Only the length of each group box style sheet is compared, so every listed group
            // must carry the same sheet text length.
            QCOMPARE(g->styleSheet().size(), 237);
        }
        QVERIFY(!p.child<QGroupBox>("groupBoxTracerMonitor")->isFlat());
        // The monitor settings group starts hidden and is the only group that is not flat.
        QVERIFY(p.child<QGroupBox>("groupBoxTracerMonitor")->isHidden());

        QVERIFY(!p.child<QCheckBox>("checkBoxLegend")->isChecked());
        QVERIFY(p.child<QCheckBox>("checkBoxGrid")->isChecked());
        QVERIFY(!p.child<QCheckBox>("checkBoxBaseLine")->isChecked());
        auto *spin = p.child<QDoubleSpinBox>("doubleSpinBoxTracerMonitor");
        QCOMPARE(spin->maximum(), 9999.99);
        QCOMPARE(spin->singleStep(), 0.1);
        // The spin box starts at the start of the stored wavelength range, 400 nm for the default
        // grid.
        QCOMPARE(spin->value(), 400.0);   // the stored range's start

        auto *combo = p.child<QComboBox>("toolsCursorComboBox");
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("None"));
        // The cursor selector offers "None" and then the live curve, keyed by kSerial; history
        // curves are added after these two.
        QCOMPARE(combo->itemText(1), kSerial);

        // Peak summary just before the trailing spacer of the main tab.
        auto *summary = p.child<QWidget>("SpectrumPeakSummary");
        QVERIFY(summary);
        QCOMPARE(summary->parentWidget(), p.child<QWidget>("tabMain"));
        const auto captions = summary->findChildren<QLabel *>(QStringLiteral("SpectrumPeakCaption"));
        QCOMPARE(captions.size(), 2);
        QCOMPARE(captions[0]->text(), QStringLiteral("最大强度："));
        QCOMPARE(captions[1]->text(), QStringLiteral("峰值波长："));
        // "--" is the summary text whenever there is no peak to report.
        QCOMPARE(p.peakValue()->text(), QStringLiteral("--"));
        QCOMPARE(p.peakWavelength()->text(), QStringLiteral("--"));
        // The values have a fixed size, so that a new value never asks the
        // tool strip for a new layout; a larger font widens them.
        QLabel *value = p.peakValue();
        // Equal minimum and maximum size mean a fixed-size label, so a new value text does not
        // change the layout.
        QCOMPARE(value->minimumSize(), value->maximumSize());
        QVERIFY(value->width() >= 84 && value->height() >= 20);
        QVERIFY(value->width() >= value->fontMetrics().horizontalAdvance(QStringLiteral("1100.000 nm")));
        const int narrow = value->width();
        QFont big = value->font();
        big.setPixelSize(40);
        value->setFont(big);
        // After the font grows the fixed size is recomputed, and it must still be fixed at the new
        // larger width.
        QVERIFY(value->maximumWidth() > narrow);
        QCOMPARE(value->minimumSize(), value->maximumSize());
        auto *mainLayout = p.child<QWidget>("tabMain")->layout();
        // count() - 2 because the main tab's layout ends with a spacer item after the summary.
        QCOMPARE(mainLayout->indexOf(summary), mainLayout->count() - 2);
    }

    // Every control of the tool strips is usable; none says "尚未提供".
    void everyToolIsUsable()
    {
        // Walks every control of both strips by name; a null lookup here would crash on
        // isEnabled().
        Page p;
        for (const char *name : {"toolButtonOpen", "toolButtonSave", "toolButtonSaveAs", "toolButtonConvertedSave",
                                 "toolButtonExportFile", "toolButtonLegend", "toolButtonScope", "toolButtonPower",
                                 "toolButtonScaleDefault", "toolButtonScaleCustom", "checkBoxLegend", "checkBoxGrid",
                                 "checkBoxBaseLine", "toolButtonScaleYAuto", "toolButtonScalePeak",
                                 "toolsCursorComboBox", "toolButtonTracerMonitor"}) {
            auto *w = p.child<QWidget>(QString::fromLatin1(name));
            QVERIFY2(w->isEnabled(), name);
            // The check is on the tooltip text only: a disabled-feature tooltip must not be left
            // on any listed control.
            QVERIFY2(!w->toolTip().contains(QStringLiteral("尚未提供")), name);
        }

        QMenu *exportMenu = p.button("toolButtonExportFile")->menu();
        QVERIFY(exportMenu);
        QStringList texts;
        for (QAction *a : exportMenu->actions()) {
            texts << a->text();
            QVERIFY(a->isEnabled());
        }
        // The export menu offers three formats in this order, each enabled.
        QCOMPARE(texts, QStringList({"ASCII", "CSV", "Excel"}));
    }

    // Rows for the x range a page starts with: a grid of two or more points gives its own first
    // and last wavelength, otherwise 350 .. 1100 nm is used.
    void initialPlot_data()
    {
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // 50 points from 400 in steps of 2 end at 498.
        QTest::newRow("device grid") << ramp(50, 400.0, 2.0) << 400.0 << 498.0;
        // An empty grid and a single point both fall back to 350 .. 1100 nm.
        QTest::newRow("no wavelengths") << QList<double>{} << 350.0 << 1100.0;
        QTest::newRow("one wavelength") << QList<double>{555} << 350.0 << 1100.0;
    }
    void initialPlot()
    {
        QFETCH(QList<double>, wavelengths);
        QFETCH(double, start);
        QFETCH(double, end);
        // A page can be built with an empty wavelength list; the checks below expect it to keep
        // that list unchanged in the live curve.
        Page p(wavelengths);
        OrvantaPlot *plot = p.plot();
        QCOMPARE(p->measureType(), 0);
        QCOMPARE(p->property("measureType").toInt(), 0);
        QCOMPARE(p->property("serialNumber").toString(), kSerial);
        QCOMPARE(p.buttonsDown(), downAt(0));
        // The stored range and the shown x range agree when a page is new.
        QCOMPARE(p->storedWavelengthRange(), qMakePair(start, end));
        QCOMPARE(plot->xAxis->range(), QCPRange(start, end));
        // Scope starts at 0 .. 200000 while every other type has 0 .. 0, which the page treats as
        // no stored range at all.
        QCOMPARE(plot->yAxis->range(), QCPRange(0, 200000));
        QCOMPARE(p->storedMeasureTypeRange(0), qMakePair(0.0, 200000.0));
        // Pairs of 0 .. 0 for types 1 .. 5; zeroWidthPairKeepsAxis shows such a pair leaves the
        // axis as it is.
        for (int t = 1; t < 6; ++t)
            QCOMPARE(p->storedMeasureTypeRange(t), qMakePair(0.0, 0.0));
        QCOMPARE(plot->xAxis->label(), QStringLiteral("Wavelengths [nm]"));
        QCOMPARE(plot->yAxis->label(), QStringLiteral("Scope[ADC Counts]"));
        QCOMPARE(plot->xAxis->ticker()->tickCount(), 10);
        QCOMPARE(plot->selectionRectMode(), QCP::srmZoom);
        QCOMPARE(plot->interactions(), QCP::iSelectPlottables | QCP::iSelectAxes | QCP::iSelectLegend);
        QCOMPARE(plot->selectionRect()->pen().style(), Qt::DashLine);
        QCOMPARE(plot->selectionRect()->brush().color(), QColor(0, 0, 100, 50));
        QVERIFY(!plot->legend->visible());
        QCOMPARE(plot->legend->wrap(), 20);
        QVERIFY(plot->xAxis->grid()->visible() && plot->yAxis->grid()->visible());

        QCOMPARE(plot->graphCount(), 1);
        // The live graph is the plot's only graph until history curves are added.
        QCPGraph *live = p->liveGraph();
        QCOMPARE(live->name(), QStringLiteral("实时数据"));
        QCOMPARE(live->objectName(), kSerial);
        QCOMPARE(live->pen().color(), QColor(Qt::blue));
        QVERIFY(!live->antialiased());
        const SpectrumCurveData &curve = p->liveCurveData();
        QCOMPARE(curve.displayName, QStringLiteral("实时数据"));
        QCOMPARE(curve.curveKey, kSerial);
        QVERIFY(curve.visible);
        QCOMPARE(curve.width, 1);
        QCOMPARE(curve.wavelengths, wavelengths);

        // The base line sits on the overlay layer and stays hidden until the base line box is
        // ticked.
        LabeledStraightLine *base = p->baseLineItem();
        QCOMPARE(base->objectName(), QStringLiteral("BaseLine"));
        QCOMPARE(base->layer()->name(), QStringLiteral("overlay"));
        QCOMPARE(base->pen().color(), QColor(Qt::red));
        QVERIFY(!base->visible());
        QVERIFY(base->clipToAxisRect());

        QCOMPARE(p->wavelengthNumberPrecision(), 3);
        QCOMPARE(p->spectrumNumberPrecision(), 3);
        QVERIFY(!p->isAutoScalePending());
        // -1 here is the value reported when no demo refresh is running.
        QCOMPARE(p->demoRefreshInterval(), -1);
    }

    // Rows for a click on each type button under each combination of dark, reference and
    // coefficient data in the last frame; an empty refusal means the switch must go through.
    void switchTypes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("reference");
        QTest::addColumn<bool>("coefficients");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("refusal");
        const QString noDark = QStringLiteral("未发现暗背景数据");
        const QString noRef = QStringLiteral("未发现白参考数据");
        const QString noCal = QStringLiteral("未发现辐射校准系数");
        // With no dark data the dark check is reported first, even though the reference is also
        // missing.
        QTest::newRow("absorbance before any frame") << false << false << false << 2 << noDark;
        QTest::newRow("scope-dark with dark") << true << false << false << 1 << QString();
        QTest::newRow("transmission without reference") << true << false << false << 3 << noRef;
        QTest::newRow("reflection without reference") << true << false << true << 4 << noRef;
        QTest::newRow("absorbance with both") << true << true << false << 2 << QString();
        QTest::newRow("transmission with both") << true << true << false << 3 << QString();
        QTest::newRow("reflection with both") << true << true << false << 4 << QString();
        // Power needs dark data and radiometric coefficients; the reference is not needed.
        QTest::newRow("power without coefficients") << true << true << false << 5 << noCal;
        QTest::newRow("power without dark") << false << false << true << 5 << noDark;
        // With no main window there is no calibration check to ask, so dark data and coefficients
        // are enough.
        QTest::newRow("power, no main window to ask") << true << false << true << 5 << QString();
    }
    // Either the page switches fully to the target type, or it refuses with one warning and leaves
    // type, buttons, label, x range and live values exactly as before.
    void switchTypes()
    {
        QFETCH(bool, dark);
        QFETCH(bool, reference);
        QFETCH(bool, coefficients);
        QFETCH(int, target);
        QFETCH(QString, refusal);
        Page p;
        // Distinct stored pairs make it visible which type's range reached the y axis after the
        // switch.
        p.ranges();
        // The frame only decides which prerequisite lists are present; its values still let the
        // live graph be compared afterwards.
        p->onUpdateData(frame(50, dark, reference, coefficients));
        const QCPRange xBefore = p.plot()->xAxis->range();
        QSignalSpy log(p.form.get(), &SpectrumWidgetForm::logMessage);

        // As the operator does it: a click on the type's button.
        const char *names[] = {"toolButtonScope",          "toolButtonScopeDark",  "toolButtonAbsorbance",
                               "toolButtonTransmissivity", "toolButtonReflection", "toolButtonPower"};
        // A real mouse click, so the button's own handling runs, not only switchMeasureMode.
        QTest::mouseClick(p.button(QString::fromLatin1(names[target])), Qt::LeftButton);

        // On refusal the live values are still the Scope list, which the frame test data generates
        // the same whatever dark, reference and coefficient flags are set.
        if (!refusal.isEmpty()) {
            QCOMPARE(p->measureType(), 0);
            QCOMPARE(p->liveCurveData().previousMeasureType, 0);
            QCOMPARE(p.buttonsDown(), downAt(0));
            QCOMPARE(log.count(), 1);
            QCOMPARE(log[0][0].value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
            QCOMPARE(log[0][1].toString(), kSerial);
            QCOMPARE(log[0][2].toString(), refusal);
            QCOMPARE(p.plot()->yAxis->label(), QStringLiteral("Scope[ADC Counts]"));
            // The x range captured before the click must survive a refusal untouched.
            QCOMPARE(p.plot()->xAxis->range(), xBefore);
            QCOMPARE(p.liveValues(), frame(50, false, false, false).scope_data);
            return;
        }
        QCOMPARE(log.count(), 0);
        QCOMPARE(p->measureType(), target);
        // previousMeasureType stays 0 after a successful switch from Scope too, so it does not
        // follow the shown type here.
        QCOMPARE(p->liveCurveData().previousMeasureType, 0);
        QCOMPARE(p.buttonsDown(), downAt(target));
        const QStringList titles = {"Scope[ADC Counts]",  "Scope Corrected for Dark[ADC Counts]",
                                    "Absorbance[A.U.]",   "Transmission[%]",
                                    "Reflection[%]",      "Power[uW]"};
        QCOMPARE(p.plot()->yAxis->label(), titles[target]);
        const auto pair = p->storedMeasureTypeRange(target);
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(pair.first, pair.second));
        QCOMPARE(p.plot()->xAxis->range(), QCPRange(400, 498));
        // The live curve now draws the type's list over the page's wavelengths.
        QCOMPARE(p.liveValues(), p->liveCurveData().valuesOf(target));
        // The test data starts each type's list at (type + 1) * 1000, so transmission (3) starts
        // at 4000; this proves the right list is drawn.
        QCOMPARE(p.liveValues().first(), (target + 1) * 1000.0);
        QCOMPARE(p.liveKeys(), ramp(50, 400.0, 2.0));
        const QStringList suffixes = {".sc", ".scd", ".abs", ".trm", ".rfl", ".pow"};
        // One file extension per type, indexed by the type number.
        QCOMPARE(p->modeFileExtension(), suffixes[target]);
    }

    // Asking again for the type already shown presses its button again but leaves the axis, curve
    // history and plot alone.
    void sameTypeOnlyPressesAgain()
    {
        Page p;
        p->onUpdateData(frame(50, true, false, false));
        p->switchMeasureMode(1);
        p.settle();
        QSignalSpy replots(p.plot(), &QCustomPlot::afterReplot);
        QSignalSpy log(p.form.get(), &SpectrumWidgetForm::logMessage);
        // The button is released by hand to prove that the repeated request presses it once more.
        p.button("toolButtonScopeDark")->setDown(false);
        p.plot()->yAxis->setRange(1, 2);
        // Same type again: the y range set just above to 1 .. 2 must not be replaced by the stored
        // pair.
        p->switchMeasureMode(1);
        QCOMPARE(p.buttonsDown(), downAt(1));
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(1, 2));
        QCOMPARE(p->liveCurveData().previousMeasureType, 0);
        p.settle();
        // No replot at all for the repeated request; settle() lets any queued replot run first so
        // it would be counted.
        QCOMPARE(replots.count(), 0);
        QCOMPARE(log.count(), 0);
    }

    // Types outside 0 .. 5 leave the page on Scope with its button down.
    void unknownTypeIsIgnored()
    {
        Page p;
        p->onUpdateData(frame(50, true, true, true));
        // 7 and -1 lie just outside each end of the valid range 0 .. 5.
        p->switchMeasureMode(7);
        p->switchMeasureMode(-1);
        QCOMPARE(p->measureType(), 0);
        QCOMPARE(p.buttonsDown(), downAt(0));
    }

    // One row per measure mode; the answer must carry the mode of the frame it answers.
    void liveFrame_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("single") << int(SpectrumCommon::MM_SINGLE);
        QTest::newRow("continuous") << int(SpectrumCommon::MM_CONTINUE);
        QTest::newRow("stop") << int(SpectrumCommon::MM_STOP);
    }
    // One frame is stored list by list, drawn on the page's own grid, summed up in the peak labels
    // and answered at once with dataProcessed.
    void liveFrame()
    {
        QFETCH(int, mode);
        Page p;
        QSignalSpy answered(p.form.get(), &SpectrumWidgetForm::dataProcessed);
        const auto info = frame(50, true, true, true, SpectrumCommon::MEASURE_MODE(mode));
        p->onUpdateData(info);
        // onUpdateData is called directly here, so the answer is emitted before the call returns.
        QCOMPARE(answered.count(), 1);
        QCOMPARE(answered[0][0].toString(), QStringLiteral("光谱"));
        QCOMPARE(answered[0][1].value<SpectrumCommon::MEASURE_MODE>(), SpectrumCommon::MEASURE_MODE(mode));

        const SpectrumCurveData &c = p->liveCurveData();
        QCOMPARE(c.darkData, info.dark_data);
        QCOMPARE(c.referenceData, info.reference_data);
        QCOMPARE(c.calibrationCoefficients, info.calibration_coefficients);
        QCOMPARE(c.scopeData, info.scope_data);
        QCOMPARE(c.scopeDarkData, info.scope_dark_data);
        QCOMPARE(c.absorbanceData, info.absorbance_data);
        QCOMPARE(c.transmissionData, info.transmission_data);
        QCOMPARE(c.reflectionData, info.reflection_data);
        QCOMPARE(c.powerData, info.power_data);
        // The frame's own wavelengths are never taken.
        QCOMPARE(c.wavelengths, ramp(50, 400.0, 2.0));
        QCOMPARE(p.liveKeys(), ramp(50, 400.0, 2.0));
        QCOMPARE(p.liveValues(), info.scope_data);
        // The Scope list runs 1000 .. 1049 over 400 .. 498 nm, so its maximum 1049 lies at the
        // last point, 498.000 nm.
        QCOMPARE(p.peakValue()->text(), QStringLiteral("1049"));
        QCOMPARE(p.peakWavelength()->text(), QStringLiteral("498.000 nm"));
    }

    // An empty or wrongly sized list still gets its answer, but the curve is cleared or cut short
    // and the summary shows "--".
    void emptyOrShortFrames()
    {
        Page p;
        QSignalSpy answered(p.form.get(), &SpectrumWidgetForm::dataProcessed);
        // First a normal 50-point frame, so the clearing below starts from a filled curve.
        p->onUpdateData(frame(50, false, false, false));
        QCOMPARE(p.liveValues().size(), 50);

        // An empty list for the type shown clears the live curve; the loop
        // still gets its answer.
        SpectrumCommon::device_info empty = frame(50, false, false, false, SpectrumCommon::MM_SINGLE);
        empty.scope_data.clear();
        p->onUpdateData(empty);
        QVERIFY(p.liveValues().isEmpty());
        QCOMPARE(p.peakValue()->text(), QStringLiteral("--"));
        QCOMPARE(answered.count(), 2);
        QCOMPARE(answered[1][1].value<SpectrumCommon::MEASURE_MODE>(), SpectrumCommon::MM_SINGLE);

        // A list of another length is drawn over the shorter of the two;
        // the peak summary does not guess.
        p->onUpdateData(frame(30, false, false, false));
        // 30 values against 50 wavelengths: drawn over the first 30, 400 .. 458 nm.
        QCOMPARE(p.liveValues().size(), 30);
        QCOMPARE(p.liveKeys(), ramp(30, 400.0, 2.0));
        QCOMPARE(p.peakValue()->text(), QStringLiteral("--"));
        // 80 values against 50 wavelengths: cut to the page's 50 points, and the peak is again
        // left at "--".
        p->onUpdateData(frame(80, false, false, false));
        QCOMPARE(p.liveValues().size(), 50);
        QCOMPARE(p.peakWavelength()->text(), QStringLiteral("--"));
        QCOMPARE(answered.count(), 4);
    }

    // With equal maxima the first one wins, and the value is shown rounded to a whole number.
    void peakSummaryFirstOfEqualMaxima()
    {
        Page p(ramp(5, 500.0, 0.25));
        SpectrumCommon::device_info info = frame(5, false, false, false);
        info.scope_data = {3, 7.5, 2, 7.5, 7};
        p->onUpdateData(info);
        // 7.5 appears at indices 1 and 3; index 1 is 500 + 0.25 = 500.250 nm, and 7.5 is shown as
        // "8".
        QCOMPARE(p.peakValue()->text(), QStringLiteral("8"));
        QCOMPARE(p.peakWavelength()->text(), QStringLiteral("500.250 nm"));
        info.scope_data = {-3.5, -9, -4, -5, -6};
        p->onUpdateData(info);
        QCOMPARE(p.peakValue()->text(), QStringLiteral("-4"));   // -3.5 rounds away from zero
        QCOMPARE(p.peakWavelength()->text(), QStringLiteral("500.000 nm"));
    }

    // A requested auto scale waits for the first frame with Scope values, then runs once and is
    // not repeated for later frames.
    void autoScaleOnceOnFirstRawFrame()
    {
        Page p;
        p->requestAutoScale();
        QVERIFY(p->isAutoScalePending());

        SpectrumCommon::device_info info = frame(50, false, false, false);
        info.scope_data.clear();
        // An empty Scope list does not use up the request; the axis keeps 0 .. 200000.
        p->onUpdateData(info);
        QVERIFY(p->isAutoScalePending());
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(0, 200000));

        info = frame(50, false, false, false);   // 1000 .. 1049
        p->onUpdateData(info);
        QVERIFY(!p->isAutoScalePending());
        // Values 1000 .. 1049 span 49; a tenth of that, 4.9, is added below and above, giving
        // 995.1 .. 1053.9.
        QVERIFY(qAbs(p.plot()->yAxis->range().lower - (1000 - 4.9)) < 1e-9);
        QVERIFY(qAbs(p.plot()->yAxis->range().upper - (1049 + 4.9)) < 1e-9);

        // A range set by hand after the one-time scale must survive the next frame.
        p.plot()->yAxis->setRange(-1, 1);
        p->onUpdateData(info);
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(-1, 1));   // once only
    }

    // Rows for autoScaleY over the values inside the shown x range, with a tenth of the span added
    // on each side.
    void autoScaleY_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("xLower");
        QTest::addColumn<double>("xUpper");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        // Wavelengths 400, 402, ... 418.
        QTest::newRow("0 and 10") << QList<double>{0, 10, 5, 5, 5, 5, 5, 5, 5, 5} << 399.0 << 430.0 << -1.0 << 11.0;
        // All values equal gives zero span, so the range set before, -7 .. 7, is kept.
        QTest::newRow("all equal keeps the range") << QList<double>(10, 42.0) << 399.0 << 430.0 << -7.0 << 7.0;
        // The points nearest the bounds count even just outside the range:
        // 404.8 -> 404 (index 2), 411.2 -> 412 (index 6): values 2 .. 6.
        QTest::newRow("nearest to the bounds") << QList<double>{100, 1, 2, 3, 4, 5, 6, -100, 9, 9} << 404.8 << 411.2
                                               << 1.6 << 6.4;
        QTest::newRow("non-finite left out")
            << QList<double>{qInf(), 0, qQNaN(), 10, 5, 5, 5, 5, 5, 5} << 399.0 << 430.0 << -1.0 << 11.0;
    }
    // The x range is set after the frame, so only autoScaleY decides which points count, and -7 ..
    // 7 is what an unchanged result looks like.
    void autoScaleY()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, xLower);
        QFETCH(double, xUpper);
        Page p(ramp(10, 400.0, 2.0));
        SpectrumCommon::device_info info = frame(10, false, false, false);
        info.scope_data = values;
        p->onUpdateData(info);
        // Bounds beyond the grid, such as 399 .. 430 against 400 .. 418, still cover every point.
        p.plot()->xAxis->setRange(xLower, xUpper);
        p.plot()->yAxis->setRange(-7, 7);
        p->autoScaleY();
        QFETCH(double, lower);
        QFETCH(double, upper);
        QVERIFY2(qAbs(p.plot()->yAxis->range().lower - lower) < 1e-9,
                 qPrintable(QString::number(p.plot()->yAxis->range().lower)));
        QVERIFY(qAbs(p.plot()->yAxis->range().upper - upper) < 1e-9);
    }

    // autoScaleY takes every visible graph into account, not only the live one.
    void autoScaleYOverVisibleCurves()
    {
        Page p(ramp(10, 400.0, 2.0));
        p->onUpdateData(frame(10, false, false, false));   // 1000 .. 1009
        // A one-point curve contributes its only value; a hidden one nothing.
        SpectrumCurveData one = historyCurve(QStringLiteral("one"), 1, 2000);
        p->addHistoryCurve(one);
        SpectrumCurveData hidden = historyCurve(QStringLiteral("hidden"), 10, -5000);
        hidden.visible = false;
        p->addHistoryCurve(hidden);
        p->autoScaleY();
        // Live values 1000 .. 1009 plus the one-point 2000 give 1000 .. 2000; a tenth of the span
        // 1000 is 100, so 900 .. 2100; the hidden -5000 is left out.
        QVERIFY(qAbs(p.plot()->yAxis->range().lower - 900) < 1e-9);
        QVERIFY(qAbs(p.plot()->yAxis->range().upper - 2100) < 1e-9);
    }

    // Each type keeps its own y pair and switching brings it back, while the wavelength range is
    // shared by all types.
    void storedRangesPerType()
    {
        Page p;
        p->onUpdateData(frame(50, true, true, true));
        p->switchMeasureMode(2);
        // Setting the ranges while absorbance is shown still puts the Scope pair -100 .. 60000 on
        // the axis.
        p.ranges();
        // The Scope pair goes onto the axis whatever is shown.
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(-100, 60000));
        QCOMPARE(p->storedMeasureTypeRange(2), qMakePair(-0.5, 2.5));
        // Transmission's stored pair -5 .. 110 goes onto the axis on the switch.
        p->switchMeasureMode(3);
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(-5, 110));
        p->switchMeasureMode(5);
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(0, 80));

        // The new wavelength range is stored and shown at once.
        p->setWavelengthRange(420, 480);
        QCOMPARE(p->storedWavelengthRange(), qMakePair(420.0, 480.0));
        QCOMPARE(p.plot()->xAxis->range(), QCPRange(420, 480));
        // Back on Scope the x range stays at 420 .. 480 and only the y range changes.
        p->switchMeasureMode(0);
        QCOMPARE(p.plot()->xAxis->range(), QCPRange(420, 480));
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(-100, 60000));
    }

    // A stored pair of zero width means no range: the switch happens but the axis is left alone.
    void zeroWidthPairKeepsAxis()
    {
        Page p;
        p->onUpdateData(frame(50, true, false, false));
        p.plot()->yAxis->setRange(5, 6);
        p->switchMeasureMode(1);   // its pair is still 0 .. 0
        QCOMPARE(p->measureType(), 1);
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(5, 6));
        // Reversed bounds are put in order.
        p->setMeasureModeRanges(300, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        // Passing 300 then 100 as the Scope pair, with type 1 shown, puts 100 .. 300 on the axis
        // in ascending order.
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(100, 300));
    }

    // "默认" puts the default scale of the shown type on the axes without touching the stored pairs;
    // "自定义" puts the stored pair back.
    void defaultAndCustomScale()
    {
        Page p;
        p.ranges();
        p->onUpdateData(frame(50, true, true, false));
        p->switchMeasureMode(3);
        p.plot()->xAxis->setRange(410, 420);
        p.plot()->yAxis->setRange(50, 60);

        // Default for transmission is -10 .. 120 with x back to the stored 400 .. 498.
        QTest::mouseClick(p.button("toolButtonScaleDefault"), Qt::LeftButton);
        QCOMPARE(p.plot()->xAxis->range(), QCPRange(400, 498));
        // This default differs from the stored pair -5 .. 110, which is what shows the two buttons
        // apart.
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(-10, 120));
        QCOMPARE(p.plot()->yAxis->label(), QStringLiteral("Transmission[%]"));
        QCOMPARE(p->storedMeasureTypeRange(3), qMakePair(-5.0, 110.0));   // stored pairs untouched

        // "自定义" brings the stored pair back (the click on the button
        // itself, not its menu).
        QToolButton *custom = p.button("toolButtonScaleCustom");
        // clicked is emitted directly because a mouse click on a menu-button popup may open its
        // menu instead of clicking.
        emit custom->clicked(false);
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(-5, 110));
        QCOMPARE(p.plot()->xAxis->range(), QCPRange(400, 498));
    }

    // The preset dialog edits the wavelength range and the y pair of the type shown only; the
    // pairs of the other types stay as stored.
    void presetDialogChangesOnlyTheShownType()
    {
        Page p;
        p.ranges();
        p->onUpdateData(frame(50, true, true, false));
        p->switchMeasureMode(3);
        QMenu *menu = p.button("toolButtonScaleCustom")->menu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions()[0]->text(), QStringLiteral("编辑"));
        QCOMPARE(menu->actions()[1]->text(), QStringLiteral("保存到配置文件"));

        // The first action, "编辑", opens the preset dialog as a child of the page.
        menu->actions()[0]->trigger();
        auto *dialog = p.form->findChild<GraphPresetSettingsDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("更改图形预设比例"));
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->windowType(), Qt::Drawer);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->isVisible());

        // The dialog's signal gives x lower, x upper, y lower, y upper in that order.
        emit dialog->graphPresetSettingChanged(410, 460, -2, 99);
        QCOMPARE(p.plot()->xAxis->range(), QCPRange(410, 460));
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(-2, 99));
        QCOMPARE(p->storedWavelengthRange(), qMakePair(410.0, 460.0));
        QCOMPARE(p->storedMeasureTypeRange(3), qMakePair(-2.0, 99.0));
        // Scope and reflection keep the pairs set by ranges(), while transmission (3) now holds -2
        // .. 99.
        QCOMPARE(p->storedMeasureTypeRange(0), qMakePair(-100.0, 60000.0));
        QCOMPARE(p->storedMeasureTypeRange(4), qMakePair(-6.0, 111.0));
        p->switchMeasureMode(0);
        QCOMPARE(p.plot()->yAxis->range(), QCPRange(-100, 60000));
        QCOMPARE(p.plot()->xAxis->range(), QCPRange(410, 460));

        QSignalSpy gone(dialog, &QObject::destroyed);
        // close() only schedules the delete; the posted DeferredDelete has to run before destroyed
        // fires.
        QVERIFY(dialog->close());
        // Deleted on close (the deferred delete, as the main loop would run it).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(gone.count(), 1);
    }

    // "保存到配置文件" announces the stored wavelength range and all twelve y bounds once each, without
    // reading the axes.
    void saveScaleAnnouncesRanges()
    {
        Page p;
        p.ranges();
        p->setWavelengthRange(420, 480);
        QSignalSpy wl(p.form.get(), &SpectrumWidgetForm::saveWavelengthRangeChanged);
        QSignalSpy y(p.form.get(), &SpectrumWidgetForm::saveMeasureModeRangeChanged);
        // The second action of the custom scale menu.
        p.button("toolButtonScaleCustom")->menu()->actions()[1]->trigger();
        QCOMPARE(wl.count(), 1);
        QCOMPARE(wl[0][0].toDouble(), 420.0);
        QCOMPARE(wl[0][1].toDouble(), 480.0);
        QCOMPARE(y.count(), 1);
        // The same six pairs in the same order as Page::ranges(), type 0 first.
        const QList<double> expected = {-100, 60000, -50, 50000, -0.5, 2.5, -5, 110, -6, 111, 0, 80};
        for (int i = 0; i < 12; ++i)
            QCOMPARE(y[0][i].toDouble(), expected[i]);
    }

    // The settings dialog lists the live curve and each history curve, and its signals, keyed by
    // curve key, change pen, visibility or presence of that curve.
    void chartSettings()
    {
        Page p;
        p->onUpdateData(frame(50, false, false, false));
        p->addHistoryCurve(historyCurve(QStringLiteral("fileA"), 50, 300));
        p->addHistoryCurve(historyCurve(QStringLiteral("fileB"), 50, 700));
        // Live graph plus two history curves, and the table below shows one row per graph.
        QCOMPARE(p.plot()->graphCount(), 3);

        QTest::mouseClick(p.button("toolButtonLegend"), Qt::LeftButton);
        auto *dialog = p.form->findChild<GraphSettingsDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("图表设置"));
        QCOMPARE(dialog->windowType(), Qt::Drawer);
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tableWidgetGraphSettings"));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);

        // Width first, then colour: the new pen has width 1, the stored
        // width stays.
        emit dialog->widthChanged(kSerial, 3);
        // The width change reaches both the graph's pen and the stored curve data.
        QCOMPARE(p->liveGraph()->pen().width(), 3);
        QCOMPARE(p->liveCurveData().width, 3);
        emit dialog->colorChanged(kSerial, QColor(Qt::red));
        QCOMPARE(p->liveGraph()->pen().color(), QColor(Qt::red));
        // After the colour change the pen is back to width 1, while the stored width still reads
        // 3.
        QCOMPARE(p->liveGraph()->pen().width(), 1);
        QCOMPARE(p->liveCurveData().width, 3);
        QCOMPARE(p->liveCurveData().color, QColor(Qt::red));

        emit dialog->widthChanged(QStringLiteral("fileA"), 4);
        QCOMPARE(p->historyCurveData().value("fileA").graph->pen().width(), 4);
        QCOMPARE(p->historyCurveData().value("fileA").graph->pen().color(), QColor(200, 0, 200));
        emit dialog->visibleChanged(QStringLiteral("fileB"), false);
        QVERIFY(!p->historyCurveData().value("fileB").visible);
        QVERIFY(!p->historyCurveData().value("fileB").graph->visible());
        emit dialog->colorChanged(QStringLiteral("nobody"), QColor(Qt::green));   // no match: nothing

        // Removing the curve the cursor selector points at resets it.
        auto *combo = p.child<QComboBox>("toolsCursorComboBox");
        // History curve keys are offered in the cursor selector, so "fileA" can be chosen.
        combo->setCurrentText(QStringLiteral("fileA"));
        QCOMPARE(combo->currentText(), QStringLiteral("fileA"));
        emit dialog->removeChanged(QStringLiteral("fileA"));
        QVERIFY(!p->historyCurveData().contains("fileA"));
        QCOMPARE(p.plot()->graphCount(), 2);
        QCOMPARE(combo->currentText(), QStringLiteral("None"));

        // A remove request for the live curve's key is ignored.
        emit dialog->removeChanged(kSerial);   // the live curve stays
        QCOMPARE(p.plot()->graphCount(), 2);
        QVERIFY(p->liveGraph());
        dialog->close();
    }

    // History curves are drawn for the page's type from their own lists, over the page's
    // wavelengths.
    void historyCurvesOnTypeSwitch()
    {
        Page p;
        p->onUpdateData(frame(50, true, true, false));
        p->addHistoryCurve(historyCurve(QStringLiteral("fileA"), 50, 300));
        QCPGraph *g = p->historyCurveData().value("fileA").graph;
        p->switchMeasureMode(1);
        // A history curve holds zeros for the other types: a line at 0 over
        // the page's wavelengths.
        QList<double> k, v;
        OrvantaPlot::graphData(g, &k, &v);
        // historyCurve() fills Scope-dark with zeros, so after switching to type 1 this curve lies
        // flat at 0.
        QCOMPARE(v, QList<double>(50, 0.0));
        QCOMPARE(k, ramp(50, 400.0, 2.0));
        // A frame does not redraw history curves.
        SpectrumCurveData replaced = historyCurve(QStringLiteral("fileA"), 50, 300);
        // Adding a curve under a key already used replaces the old graph, so the count stays at 2
        // and the new one is drawn for the current type.
        QCPGraph *second = p->addHistoryCurve(replaced);   // same key replaces, no leaked graph
        QCOMPARE(p.plot()->graphCount(), 2);
        OrvantaPlot::graphData(second, &k, &v);
        QCOMPARE(v, QList<double>(50, 0.0));   // drawn for the page's type
    }

    // The three boxes on the tool strip switch the grid, the legend and the base line on and off.
    void gridLegendAndBaseLine()
    {
        Page p;
        // Index 1 is the second tab; the boxes have to be visible to take a mouse click.
        p.child<QTabWidget>("tabWidgetSpectrum")->setCurrentIndex(1);   // the "工具" strip
        QTest::mouseClick(p.child<QCheckBox>("checkBoxGrid"), Qt::LeftButton);
        QVERIFY(!p.plot()->xAxis->grid()->visible());
        QVERIFY(!p.plot()->yAxis->grid()->visible());
        QTest::mouseClick(p.child<QCheckBox>("checkBoxGrid"), Qt::LeftButton);
        QVERIFY(p.plot()->xAxis->grid()->visible() && p.plot()->yAxis->grid()->visible());

        QTest::mouseClick(p.child<QCheckBox>("checkBoxLegend"), Qt::LeftButton);
        QVERIFY(p.plot()->legend->visible());
        QTest::mouseClick(p.child<QCheckBox>("checkBoxLegend"), Qt::LeftButton);
        QVERIFY(!p.plot()->legend->visible());

        // The base line is placed at the middle of the y range, here (100 + 300) / 2 = 200.
        p.plot()->yAxis->setRange(100, 300);
        QTest::mouseClick(p.child<QCheckBox>("checkBoxBaseLine"), Qt::LeftButton);
        LabeledStraightLine *base = p->baseLineItem();
        QVERIFY(base->visible());
        // The two points share y 200, and x 0 and 1 are only there to give the line its direction.
        QCOMPARE(base->point1->coords(), QPointF(0, 200));
        QCOMPARE(base->point2->coords(), QPointF(1, 200));
        // Label shows the height with two decimals; its offset is the text height in the default
        // font.
        QCOMPARE(base->label(), QStringLiteral("200.00"));
        QCOMPARE(base->labelPlacement(), 0);
        QCOMPARE(base->labelOffset(), double(QFontMetrics(QFont()).boundingRect(QStringLiteral("200.00")).height()));
        QTest::mouseClick(p.child<QCheckBox>("checkBoxBaseLine"), Qt::LeftButton);
        QVERIFY(!base->visible());
    }

    // A zoom rectangle dragged left to right zooms in, while one dragged right to left restores
    // the default scale of the type shown.
    void backwardRectangleRestoresDefaultScale()
    {
        Page p;
        p.ranges();
        p->onUpdateData(frame(50, true, true, false));
        p->switchMeasureMode(4);
        OrvantaPlot *plot = p.plot();
        plot->replot();
        // Turns plot coordinates into widget pixels, which is why the replot above must have laid
        // the plot out first.
        const auto at = [plot](double x, double y) {
            return QPoint(qRound(plot->xAxis->coordToPixel(x)), qRound(plot->yAxis->coordToPixel(y)));
        };

        // Left to right zooms into the rectangle.
        drag(plot, at(420, 100), at(460, 0));
        QVERIFY(qAbs(plot->xAxis->range().lower - 420) < 1);
        QVERIFY(qAbs(plot->xAxis->range().upper - 460) < 1);
        // The y check is looser because one pixel on this axis spans more data units than on the x
        // axis.
        QVERIFY(qAbs(plot->yAxis->range().upper - 100) < 1.5);

        // Right to left restores the default scale of the type shown.
        plot->replot();
        // Start to the right of the end: the backward direction.
        drag(plot, at(455, 50), at(425, 10));
        // Reflection's default is -10 .. 120 with the stored x range, while its stored pair -6 ..
        // 111 stays as it was.
        QCOMPARE(plot->xAxis->range(), QCPRange(400, 498));
        QCOMPARE(plot->yAxis->range(), QCPRange(-10, 120));
        QCOMPARE(plot->yAxis->label(), QStringLiteral("Reflection[%]"));
        QCOMPARE(p->storedMeasureTypeRange(4), qMakePair(-6.0, 111.0));
    }

    // A few slots and helpers whose effect is a single value.
    void smallSlots()
    {
        Page p;
        p->onWavelengthNumberPrecisionChanged(1);
        p->onSpectrumNumberPrecisionChanged(0);
        QCOMPARE(p->wavelengthNumberPrecision(), 1);
        QCOMPARE(p->spectrumNumberPrecision(), 0);
        // Called with no auto save running.
        p->stopAutoSave();   // harmless when not running
        QCOMPARE(p->modeFileExtension(), QStringLiteral(".sc"));
        // Both numbers are shown with three decimals, whatever the page's precision settings.
        QCOMPARE(SpectrumWidgetForm::cursorValueText(1, 2), QStringLiteral("波长:1.000 值:2.000"));
        SpectrumCurveData c;
        c.absorbanceData = {9};
        // The curve has no Scope values and the page shows Scope, so the list for the page's type
        // is empty.
        QVERIFY(p->valuesForPageType(c).isEmpty());   // the page shows Scope
    }

    // Draws the page with a live spectrum; with ORVANTA_SCREENSHOT_DIR set
    // the picture is kept there.
    void screenshot()
    {
        // 2048 points from 340 nm in steps of 0.37 end near 340 + 2047 * 0.37 = 1097.39 nm.
        const QList<double> wl = ramp(2048, 340.0, 0.37);
        Page p(wl);
        p.form->resize(1179, 560);
        SpectrumCommon::device_info info = frame(2048, true, false, false);
        // Three Gaussian bumps at 532, 610 and 760 nm on a base of 1500 plus a small ripple; the
        // 532 bump has the greatest height, 52000, so the peak must land there.
        info.scope_data = filled(2048, [&wl](int i) {
            const double x = wl[i];
            return 1500 + 52000 * std::exp(-(x - 532) * (x - 532) / 60.0) + 23000 * std::exp(-(x - 610) * (x - 610) / 900.0)
                   + 9000 * std::exp(-(x - 760) * (x - 760) / 4000.0) + 300 * std::sin(i * 0.7);
        });
        // The request is made before the frame so that the frame itself sets the y range to fit.
        p->requestAutoScale();
        p->onUpdateData(info);
        // The spy is made after onUpdateData, so only a replot still queued at that point is
        // counted.
        QSignalSpy replots(p.plot(), &QCustomPlot::afterReplot);
        QVERIFY(SignalWait::forCount(replots, 1, 5000));
        const QImage img = p.form->grab().toImage();
        QVERIFY(!img.isNull());
        int blue = 0;
        // The axis rectangle is in plot coordinates; translating by the plot's position maps it
        // onto the grabbed page image.
        const QRect area = p.plot()->axisRect()->rect().translated(p.plot()->pos());
        // Every row and every second column of the axis area is sampled.
        for (int y = area.top(); y < area.bottom(); y += 1)
            for (int x = area.left(); x < area.right(); x += 2) {
                const QColor c = img.pixelColor(x, y);
                // A pixel counts as blue only when blue is strong and red and green are weak, so
                // grid lines and axis text do not count.
                if (c.blue() > 200 && c.red() < 80 && c.green() < 80)
                    ++blue;
            }
        QVERIFY2(blue > 200, "the live curve is drawn in blue");
        // Index of the first maximum, as the peak summary takes it, used to build the expected
        // label text.
        const int top = int(std::max_element(info.scope_data.cbegin(), info.scope_data.cend()) - info.scope_data.cbegin());
        QCOMPARE(p.peakWavelength()->text(), QStringLiteral("%1 nm").arg(wl[top], 0, 'f', 3));
        QVERIFY(qAbs(wl[top] - 532) < 1);
        // The picture is written only when the variable is set.
        const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(img.save(QDir(dir).filePath(QStringLiteral("spectrum-live.png"))));
    }
};

// ORV_TEST_MAIN, declared in tests/support/TestMain.h, provides the test program's entry point for
// this class.
ORV_TEST_MAIN(TestSpectrumPage)
#include "tst_spectrumpage.moc"
