// The EQE page's six plots, their readouts and the results table as points
// arrive: set-up, a finished sweep of a made-up LED, the curve pair of the
// display preferences, the resets, the low-peak gate and the variable
// integration time.

#include "eqe/EqeResultsTable.h"
#include "eqe/EqeSettingsFile.h"
#include "eqe/SpectrumEQEForm.h"
#include "dialogs/PlotHelpers.h"

#include "tests/eqe/EqeFakeMainWindow.h"
#include "tests/eqe/EqePageDriver.h"
#include "tests/eqe/EqeSyntheticRun.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Looks the plot up by object name anywhere below the page; findChild yields nullptr when no such
// child exists, and only plotsAreSetUp checks for that before using the result.
QCustomPlot *plotOf(QWidget *page, const QString &name)
{
    return page->findChild<QCustomPlot *>(name);
}

// Returns the first text item on the plot, so each readout check depends on the readout being the
// plot's first QCPItemText; returns nullptr when the plot has none.
QCPItemText *readoutOf(QCustomPlot *plot)
{
    for (int i = 0; i < plot->itemCount(); ++i) {
        if (auto *text = qobject_cast<QCPItemText *>(plot->item(i)))
            return text;
    }
    return nullptr;
}

// Copies the graph's data as (key, value) points in the container's key order, so the result can
// be compared directly with the page's stored curve lists.
QList<QPointF> graphPoints(const QCPGraph *graph)
{
    QList<QPointF> points;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        points << QPointF(it->key, it->value);
    return points;
}

// The table view's model is cast to EQETableView; the cast gives nullptr if the model is of
// another type, and the findChild result is used without a check.
EQETableView *results(QWidget *page)
{
    return qobject_cast<EQETableView *>(page->findChild<QTableView *>(QStringLiteral("tableViewEQERecords"))->model());
}

// Each logMessage emission is recorded as an argument list, and the text is taken from its third
// argument, in emission order.
QStringList logTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &args : spy)
        texts << args.at(2).toString();
    return texts;
}

} // namespace

// Each test builds its own fake main window and page, so the tests share nothing but the settings
// file that init removes.
class TestEqePagePlots : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function and every data row, so display preferences
    // saved by one case cannot shape the plots of the next.
    void init()
    {
        QFile::remove(eqeSettingsFilePath());
    }

    // One row per single-graph plot; the spectrum plot is left out because it starts with no graph
    // and is checked separately.
    void plotsAreSetUp_data()
    {
        QTest::addColumn<QString>("plot");
        QTest::addColumn<QString>("xLabel");
        QTest::addColumn<QString>("yLabel");
        QTest::addColumn<QCPRange>("xRange");
        QTest::addColumn<QCPRange>("yRange");
        QTest::addColumn<QString>("graphName");
        QTest::addColumn<QString>("graphObject");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<double>("scatter");
        QTest::addColumn<bool>("rectangleZoom");
        // The J-V row has rectangleZoom false, so the test expects QCP::srmNone there and
        // QCP::srmZoom on the other four plots.
        QTest::newRow("J-V") << "widgetJVPlot" << "电压(V)" << "电流密度(mA/cm²)" << QCPRange(-1, 20)
                             << QCPRange(-20, 8000) << "电压-电流密度曲线" << "JVCurve" << "#155c9a" << 2.0 << false;
        // The selectable plots carry metric A (luminance) and B (peak
        // wavelength) from the start.
        QTest::newRow("L-J") << "widgetLJPlot" << "电流密度(mA/cm²)" << "亮度(cd/m²)" << QCPRange(-10, 8000)
                             << QCPRange(0, 60) << "亮度曲线" << "LJCurve" << "#1f6b5e" << 2.0 << true;
        // The EQE-J plot uses the same current-density x range as L-J, -10 to 8000 mA/cm².
        QTest::newRow("EQE-J") << "widgetEQEJPlot" << "电流密度(mA/cm²)" << "EQE(%)" << QCPRange(-10, 8000)
                               << QCPRange(0, 10) << "电流密度-外部量子产率曲线" << "EQEJCurve" << "#2447a8" << 2.0
                               << true;
        // Under its designer name, the CE plot starts out showing metric B, peak wavelength
        // against voltage, with larger markers (size 3) than the first three plots.
        QTest::newRow("CE-J") << "widgetCEPlot" << "电压(V)" << "峰值波长(nm)" << QCPRange(0, 20) << QCPRange(0, 100)
                              << "峰值波长曲线" << "CECurve" << "#a33a2b" << 3.0 << true;
        // The yRange given here is never compared, because the test skips the y range for this
        // plot.
        QTest::newRow("peak") << "widgetPeakVoltagePlot" << "设定电压 (V)" << "峰值强度(Counts)" << QCPRange(0, 5)
                              << QCPRange(0, 5) << "峰强-源电压曲线" << "PeakVoltageCurve" << "#7b1fa2" << 3.0 << true;
    }
    void plotsAreSetUp()
    {
        QFETCH(QString, plot);
        QFETCH(QString, xLabel);
        QFETCH(QString, yLabel);
        QFETCH(QCPRange, xRange);
        QFETCH(QCPRange, yRange);
        QFETCH(QString, graphName);
        QFETCH(QString, graphObject);
        QFETCH(QString, colour);
        QFETCH(double, scatter);
        QFETCH(bool, rectangleZoom);
        // The page is given the fake main window and two strings; every test below uses the same
        // arguments.
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QCustomPlot *p = plotOf(&page, plot);
        QVERIFY(p);
        QCOMPARE(p->xAxis->label(), xLabel);
        QCOMPARE(p->yAxis->label(), yLabel);
        QCOMPARE(p->xAxis->range(), xRange);
        // Only the peak-voltage plot skips the y-range check, so its yRange column has no effect.
        if (plot != QLatin1String("widgetPeakVoltagePlot"))
            QCOMPARE(p->yAxis->range(), yRange);
        QCOMPARE(p->graphCount(), 1);
        QCOMPARE(p->graph(0)->name(), graphName);
        QCOMPARE(p->graph(0)->objectName(), graphObject);
        QCOMPARE(p->graph(0)->pen().color().name(), colour);
        QCOMPARE(p->graph(0)->scatterStyle().shape(), QCPScatterStyle::ssCircle);
        QCOMPARE(p->graph(0)->scatterStyle().size(), scatter);
        // Rectangle zoom is expected only where the row asks for it; the other plots must have no
        // selection rectangle.
        QCOMPARE(p->selectionRectMode(), rectangleZoom ? QCP::srmZoom : QCP::srmNone);
        // Every plot must have exactly these three selection flags and no others, compared as a
        // whole set.
        QCOMPARE(p->interactions(), QCP::iSelectPlottables | QCP::iSelectAxes | QCP::iSelectLegend);
        QCOMPARE(p->xAxis->labelFont().pointSize(), 8);
        QCPItemText *readout = readoutOf(p);
        QVERIFY(readout);
        QCOMPARE(readout->text(), QString());
        // The readout takes the colour of its graph's pen, so a change of curve colour must also
        // change the readout colour.
        QCOMPARE(readout->color().name(), colour);
        // Axis-rect ratio coordinates keep the readout at 2 % from the left and 3 % from the top
        // of the axis rect, whatever the axis ranges become after rescaling.
        QCOMPARE(readout->position->type(), QCPItemPosition::ptAxisRectRatio);
        QCOMPARE(readout->position->coords(), QPointF(0.02, 0.03));
    }

    // The spectrum plot starts with no graph because graphs are added one per measured step.
    void spectrumPlotAndTableAreSetUp()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QCustomPlot *spectrum = plotOf(&page, QStringLiteral("widgetSpectrumPlot"));
        QCOMPARE(spectrum->graphCount(), 0);
        QCOMPARE(spectrum->xAxis->label(), QStringLiteral("波长(nm)"));
        QCOMPARE(spectrum->yAxis->label(), QStringLiteral("光功率(μW/nm)"));
        QCOMPARE(spectrum->xAxis->range(), QCPRange(380, 760));
        QCOMPARE(spectrum->yAxis->range(), QCPRange(0, 100));
        QVERIFY(!spectrum->legend->visible());
        QCOMPARE(readoutOf(spectrum)->color().name(), QStringLiteral("#365d8d"));
        // The sixth designer plot stays empty under the CE plot.
        QCOMPARE(plotOf(&page, QStringLiteral("widgetPCEJPlot"))->graphCount(), 0);

        auto *view = page.findChild<QTableView *>(QStringLiteral("tableViewEQERecords"));
        QVERIFY(qobject_cast<EQETableView *>(view->model()));
        QVERIFY(qobject_cast<EQEItemDelegate *>(view->itemDelegate()));
        // Sixteen columns, indices 0 to 15; rowsFromReadings relies on index 16 being out of
        // range.
        QCOMPARE(view->model()->columnCount(), 16);
        QVERIFY(view->verticalHeader()->isHidden());
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        // Columns 0 and 1 have lower bounds on width rather than exact widths, so font changes do
        // not break the test.
        QVERIFY(view->horizontalHeader()->sectionSize(0) >= 50);
        QVERIFY(view->horizontalHeader()->sectionSize(1) >= 200);
        QCOMPARE(view->horizontalHeader()->sectionResizeMode(3), QHeaderView::Fixed);
        // A title wider than its hint sets the width.
        const QFontMetrics metrics(view->horizontalHeader()->font());
        // Column 12's header text plus 24 px must fit; for example, a 130 px title needs a section
        // at least 154 px wide.
        const QString title = view->model()->headerData(12, Qt::Horizontal).toString();
        QVERIFY(view->horizontalHeader()->sectionSize(12) >= metrics.horizontalAdvance(title) + 24);
    }

    // A finished voltage sweep of the made-up LED: every plot holds one
    // point per step, the readouts show the last point, the table one row
    // per step.
    void finishedSweepFillsEveryPlot()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        // Wavelengths must be set before the sweep, because the kept spectra and the result
        // wavelengths are sized from them.
        page.setEqeWavelengths(EqeSynthetic::wavelengths());
        // The default sweep returns its step count; 21 steps run from 0 V (the first peak point)
        // to 5 V (the last).
        const int steps = EqeSynthetic::sweep(page, *main.sourceMeter);
        QCOMPARE(steps, 21);

        const QList<QPointF> jv = graphPoints(plotOf(&page, QStringLiteral("widgetJVPlot"))->graph(0));
        QCOMPARE(jv.size(), steps);
        QCOMPARE(jv.last(), QPointF(5.0, 500.0));          // 20 mA over 4 mm²
        // The fifth step is at 1.0 V and still carries zero current density.
        QCOMPARE(jv.at(4), QPointF(1.0, 0.0));
        const QList<QPointF> eqe = graphPoints(plotOf(&page, QStringLiteral("widgetEQEJPlot"))->graph(0));
        QCOMPARE(eqe.size(), steps);
        // The EQE point's x is current density: the same 500 mA/cm² as the last J-V point.
        QCOMPARE(eqe.last().x(), 500.0);
        // Checked to within 0.01 percentage points of the synthetic model's EQE at 20 mA.
        QVERIFY(std::abs(eqe.last().y() - EqeSynthetic::eqePercent(20.0)) < 0.01);

        // Metric A (luminance) on the L-J plot, metric B (peak wavelength
        // against the setpoint) on the CE plot.
        QCustomPlot *lj = plotOf(&page, QStringLiteral("widgetLJPlot"));
        // The plotted L-J points must equal the page's stored luminance list exactly, order
        // included.
        QCOMPARE(graphPoints(lj->graph(0)), page.curvePoints().luminanceJ);
        QVERIFY(page.curvePoints().luminanceJ.last().y() > 0);
        QCustomPlot *ce = plotOf(&page, QStringLiteral("widgetCEPlot"));
        const QList<QPointF> peakWl = graphPoints(ce->graph(0));
        QCOMPARE(peakWl.size(), steps);
        QCOMPARE(peakWl.last(), QPointF(5.0, 528.0));
        // At the first step the peak is below the threshold, so the gate writes 0 instead of a
        // wavelength.
        QCOMPARE(peakWl.first(), QPointF(0.0, 0.0));   // dark: below the peak threshold
        // The CE axes are refitted to the data: both 5 V and 528 nm must fall inside the ranges.
        QVERIFY(ce->xAxis->range().contains(5.0) && ce->yAxis->range().contains(528.0));
        const QList<QPointF> peaks = graphPoints(plotOf(&page, QStringLiteral("widgetPeakVoltagePlot"))->graph(0));
        QCOMPARE(peaks.size(), steps);
        // 48003 counts within 1e-6, a tolerance that only absorbs floating-point rounding.
        QVERIFY(std::abs(peaks.last().y() - 48003.0) < 1e-6);

        QCustomPlot *spectrum = plotOf(&page, QStringLiteral("widgetSpectrumPlot"));
        // One spectrum graph per step; graph 20 is the 5 V step, named with two decimals and given
        // a "Volt_" object name.
        QCOMPARE(spectrum->graphCount(), steps);
        QCOMPARE(spectrum->graph(20)->name(), QStringLiteral("5.00"));
        QCOMPARE(spectrum->graph(20)->objectName(), QStringLiteral("Volt_5.00"));
        // Step 10's pen colour repeats step 0's.
        QCOMPARE(spectrum->graph(10)->pen().color(), spectrum->graph(0)->pen().color());
        // Step 1's spectrum colour is the same as the L-J curve's pen colour.
        QCOMPARE(spectrum->graph(1)->pen().color().name(), QStringLiteral("#1f6b5e"));
        // The wavelength axis stays fixed at 380–760 nm while the power axis grows with the data.
        QCOMPARE(spectrum->xAxis->range(), QCPRange(380, 760));
        QVERIFY(spectrum->yAxis->range().upper > 0);

        // Readouts: the last point, with its unit.
        QCOMPARE(readoutOf(plotOf(&page, QStringLiteral("widgetJVPlot")))->text(), QStringLiteral("500.000 mA/cm²"));
        QCOMPARE(readoutOf(plotOf(&page, QStringLiteral("widgetEQEJPlot")))->text(),
                 QStringLiteral("%1 %").arg(QString::number(eqe.last().y(), 'f', 3)));
        // Peak counts are shown with no decimals, so 48003.0 reads "48003 counts".
        QCOMPARE(readoutOf(plotOf(&page, QStringLiteral("widgetPeakVoltagePlot")))->text(),
                 QStringLiteral("48003 counts"));
        QCOMPARE(readoutOf(ce)->text(), QStringLiteral("528.000 nm"));
        QVERIFY(readoutOf(lj)->text().endsWith(QStringLiteral(" cd/m²")));
        QVERIFY(readoutOf(spectrum)->text().endsWith(QStringLiteral(" μW/nm")));
        // The spectrum readout takes the colour of the last step's curve, not a fixed colour.
        QCOMPARE(readoutOf(spectrum)->color(), spectrum->graph(20)->pen().color());

        // The table: one row per step, in order.
        EQETableView *table = results(&page);
        // Row numbers in column 0 start at 1, so row index 20 holds "21".
        QCOMPARE(table->rowCount(), steps);
        QCOMPARE(table->storedText(20, 0), QStringLiteral("21"));
        QCOMPARE(table->storedText(20, 1), QStringLiteral("2024-05-06 09:30:07.000"));
        // storedText returns the stored source-mode key, while data() returns the label shown to
        // the operator.
        QCOMPARE(table->storedText(20, 2), QStringLiteral("voltage"));
        QCOMPARE(table->storedText(20, 3), QStringLiteral("5"));
        QCOMPARE(table->storedText(20, 4), QStringLiteral("V"));
        // Voltage is stored with six decimals and current with nine, in mA: 20 mA is
        // "20.000000000".
        QCOMPARE(table->storedText(20, 5), QStringLiteral("5.000000"));
        QCOMPARE(table->storedText(20, 6), QStringLiteral("20.000000000"));
        QCOMPARE(table->storedText(20, 7), QStringLiteral("500.000000000"));
        // The peak wavelength cell is stored without decimals, and the colour pair with three
        // decimals each.
        QCOMPARE(table->storedText(20, 10), QStringLiteral("528"));
        QCOMPARE(table->storedText(20, 15), QStringLiteral("0.190, 0.720"));
        // The dark first step was gated, so its colour pair is zero.
        QCOMPARE(table->storedText(0, 15), QStringLiteral("0.000, 0.000"));   // gated: no colour
        QCOMPARE(table->data(table->index(20, 2)).toString(), QStringLiteral("电压"));

        // The step spectra for the files: dark steps are flat zero.
        const EqeStepSpectra &kept = page.stepSpectra();
        // Spectra are kept per step: one name per step and one sample per result wavelength.
        QCOMPARE(kept.stepNames.size(), steps);
        QCOMPARE(kept.resultWavelengths.size(), EqeSynthetic::wavelengths().size());
        // A gated step's spectrum is flat, so its largest value is 0.0, while the last, lit step
        // has a positive peak.
        QCOMPARE(maxFiniteOrZeroOf(kept.powerSpectra.first()), 0.0);
        QVERIFY(maxFiniteOrZeroOf(kept.powerSpectra.last()) > 0);
        QCOMPARE(kept.darkCorrectedSpectra.last().size(), EqeSynthetic::wavelengths().size());
    }

    // Each row gives metric A and metric B as ints, the source mode, and the names and labels the
    // two selectable plots must then carry.
    void curveSelectionFollowsPreferences_data()
    {
        QTest::addColumn<int>("metricA");
        QTest::addColumn<int>("metricB");
        QTest::addColumn<bool>("current");
        QTest::addColumn<QString>("ljName");
        QTest::addColumn<QString>("ljY");
        QTest::addColumn<QString>("ceName");
        QTest::addColumn<QString>("ceX");
        QTest::addColumn<QString>("ceY");
        // Current efficiency as metric B puts current density on the CE plot's x axis instead of
        // voltage.
        QTest::newRow("radiance and CE") << int(DisplayPreferences::Radiance)
                                         << int(DisplayPreferences::CurrentEfficiency) << false << "辐亮度曲线"
                                         << "辐亮度(W/(sr·m²))" << "CE曲线" << "电流密度(mA/cm²)" << "CE(cd/A)";
        // Metric A can be the peak wavelength; metric B is then luminance, plotted against current
        // density.
        QTest::newRow("peak wavelength first, voltage")
            << int(DisplayPreferences::PeakWavelength) << int(DisplayPreferences::Luminance) << false << "峰值波长曲线"
            << "峰值波长(nm)" << "亮度曲线" << "电流密度(mA/cm²)" << "亮度(cd/m²)";
        // In current-source mode the peak-wavelength plot's x axis is current in mA instead of
        // voltage.
        QTest::newRow("peak wavelength, current source")
            << int(DisplayPreferences::Luminance) << int(DisplayPreferences::PeakWavelength) << true << "亮度曲线"
            << "亮度(cd/m²)" << "峰值波长曲线" << "电流(mA)" << "峰值波长(nm)";
        // A pair with the same metric twice is not applied, so both plots keep their default
        // luminance and peak-wavelength curves against voltage.
        QTest::newRow("same metric twice is ignored")
            << int(DisplayPreferences::Radiance) << int(DisplayPreferences::Radiance) << false << "亮度曲线"
            << "亮度(cd/m²)" << "峰值波长曲线" << "电压(V)" << "峰值波长(nm)";
    }
    // The display preferences' pair of metrics chooses what the two
    // selectable plots show; their points, labels and readouts follow.
    void curveSelectionFollowsPreferences()
    {
        QFETCH(int, metricA);
        QFETCH(int, metricB);
        QFETCH(bool, current);
        QFETCH(QString, ljName);
        QFETCH(QString, ljY);
        QFETCH(QString, ceName);
        QFETCH(QString, ceX);
        QFETCH(QString, ceY);
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        page.setEqeWavelengths(EqeSynthetic::wavelengths());
        // Mode 1 is sent before any point is taken, so nothing is reset and the sweep runs in
        // current-source mode.
        if (current)
            emit main.sourceMeter->sourceModeChanged(1);
        EqeSynthetic::sweep(page, *main.sourceMeter, 0.5);
        // The selection is applied after the sweep, so both plots must be rebuilt from the stored
        // curve points, not from new points.
        page.applyEqeCurveSelection(DisplayPreferences::EqeMetric(metricA), DisplayPreferences::EqeMetric(metricB));

        QCustomPlot *lj = plotOf(&page, QStringLiteral("widgetLJPlot"));
        QCustomPlot *ce = plotOf(&page, QStringLiteral("widgetCEPlot"));
        QCOMPARE(lj->graph(0)->name(), ljName);
        QCOMPARE(lj->yAxis->label(), ljY);
        QCOMPARE(ce->graph(0)->name(), ceName);
        QCOMPARE(ce->xAxis->label(), ceX);
        QCOMPARE(ce->yAxis->label(), ceY);
        // selectedMetricA and selectedMetricB report what was actually applied, so the ignored
        // pair is checked against the defaults.
        QCOMPARE(graphPoints(lj->graph(0)), page.curvePoints().forMetric(page.selectedMetricA()));
        QCOMPARE(graphPoints(ce->graph(0)), page.curvePoints().forMetric(page.selectedMetricB()));
        // The axes were fitted to the points.
        const QPointF lastB = page.curvePoints().forMetric(page.selectedMetricB()).last();
        QVERIFY(ce->xAxis->range().contains(lastB.x()));
        QVERIFY(ce->yAxis->range().contains(lastB.y()));
        // Units depend on the source mode, so the labels are looked up with the same current flag
        // the page used.
        const EqeMetricLabels labelsB = DisplayPreferences::metricLabels(page.selectedMetricB(), current);
        QCOMPARE(readoutOf(ce)->text(), formatValueWithUnit(lastB.y(), labelsB.unit, 3));
    }

    // Rows take the reading's time and values; without a reading the live
    // values and no time; a setpoint that is not a number leaves its cell
    // empty.
    void rowsFromReadings()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        auto *view = page.findChild<QTableView *>(QStringLiteral("tableViewEQERecords"));
        EQETableView *table = results(&page);

        // Writing to row 5 of an empty table adds rows up to 6.
        SpectrumEQEForm::setEqeTableCell(view, 5, 0, QStringLiteral("x"));
        QCOMPARE(table->rowCount(), 6);
        QCOMPARE(table->storedText(5, 0), QStringLiteral("x"));
        // Column 16 is past the last column, so the write is dropped and no row is added.
        SpectrumEQEForm::setEqeTableCell(view, 1, 16, QStringLiteral("beyond"));
        QCOMPARE(table->rowCount(), 6);
        table->clear();

        // Live values only: 2.75 V and 0.0015 A, with no timestamp.
        emit main.sourceMeter->retVoltageAndCurrent(2.75, 0.0015);
        // A NaN setpoint leaves the setpoint cell empty instead of printing "nan".
        page.setCurrentSetpoint(std::numeric_limits<double>::quiet_NaN());
        page.appendEqeTableRow();
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->storedText(0, 1), QString());
        QCOMPARE(table->storedText(0, 3), QString());
        QCOMPARE(table->storedText(0, 4), QStringLiteral("V"));
        QCOMPARE(table->storedText(0, 5), QStringLiteral("2.750000"));
        // 0.0015 A is stored as 1.5 mA with nine decimals.
        QCOMPARE(table->storedText(0, 6), QStringLiteral("1.500000000"));

        // Two more rows use the live values before a full reading arrives.
        page.setCurrentSetpoint(3.0);
        page.appendEqeTableRow();
        page.appendEqeTableRow();
        SourceMeterReading reading;
        reading.voltage = 3.1;
        reading.current = 0.002;
        reading.timestamp = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678));
        // After a timestamped reading, the next row takes its time, voltage and current instead of
        // the live values.
        emit main.sourceMeter->retSourceMeterReading(reading);
        page.appendEqeTableRow();
        QCOMPARE(table->rowCount(), 4);
        // The fourth row is numbered 4, counting on from the rows added before.
        QCOMPARE(table->storedText(3, 0), QStringLiteral("4"));
        QCOMPARE(table->storedText(3, 1), QStringLiteral("2024-01-02 03:04:05.678"));
        // A whole setpoint is stored without decimals: 3.0 becomes "3".
        QCOMPARE(table->storedText(3, 3), QStringLiteral("3"));
        QCOMPARE(table->storedText(3, 5), QStringLiteral("3.100000"));
        // 0.002 A is stored as 2 mA.
        QCOMPARE(table->storedText(3, 6), QStringLiteral("2.000000000"));
    }

    // A reset leaves every plot without points and readout text, the
    // spectrum plot without graphs, and an empty table; a change of the
    // source mode after points were taken resets the same way.
    void resetsClearPlotsAndTable()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        page.setEqeWavelengths(EqeSynthetic::wavelengths());
        // A sweep fills the plots and the table so that the reset has something to clear.
        EqeSynthetic::sweep(page, *main.sourceMeter, 1.0);
        QVERIFY(results(&page)->rowCount() > 0);

        // One reset call clears the plots, readouts, table, curve points and kept step spectra.
        page.resetResultsView();
        for (const QString &name : {QStringLiteral("widgetJVPlot"), QStringLiteral("widgetLJPlot"),
                                    QStringLiteral("widgetEQEJPlot"), QStringLiteral("widgetCEPlot"),
                                    QStringLiteral("widgetPeakVoltagePlot")}) {
            QCustomPlot *plot = plotOf(&page, name);
            QCOMPARE(plot->graph(0)->dataCount(), 0);
            QCOMPARE(readoutOf(plot)->text(), QString());
        }
        QCustomPlot *spectrum = plotOf(&page, QStringLiteral("widgetSpectrumPlot"));
        QCOMPARE(spectrum->graphCount(), 0);
        // The spectrum plot loses its graphs but keeps its readout item, which is now blank.
        QVERIFY(readoutOf(spectrum));
        QCOMPARE(readoutOf(spectrum)->text(), QString());
        QCOMPARE(results(&page)->rowCount(), 0);
        QVERIFY(page.curvePoints().isEmpty());
        QVERIFY(page.stepSpectra().stepNames.isEmpty());

        EqeSynthetic::sweep(page, *main.sourceMeter, 1.0);
        // A sweep refills the results; mode 0 is already the current mode.
        emit main.sourceMeter->sourceModeChanged(0);   // same mode: nothing is cleared
        QVERIFY(results(&page)->rowCount() > 0);
        // Mode 1 is a change of source mode after points were taken, so the page resets as above.
        emit main.sourceMeter->sourceModeChanged(1);
        QCOMPARE(results(&page)->rowCount(), 0);
        QVERIFY(page.curvePoints().isEmpty());
    }

    // A peak below the threshold zeroes every figure but the current
    // density, flattens the step's spectrum and is logged at most once in
    // 10 s; a peak at the threshold is kept.
    void lowPeakGate()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        page.setEqeWavelengths(EqeSynthetic::wavelengths());
        // The peak threshold is read from the line edit, set here to 100 counts.
        page.findChild<QLineEdit *>(QStringLiteral("lineEditIrraThreshold"))->setText(QStringLiteral("100"));
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);

        // Scales the frame's dark-corrected counts so that their highest value equals peak: with
        // peak 99.9, every count is multiplied by 99.9 divided by the original maximum.
        const auto measure = [&](double peak) {
            SpectrumCommon::device_info frame = EqeSynthetic::frame(5.0, 1);
            const double top = *std::max_element(frame.scope_dark_data.cbegin(), frame.scope_dark_data.cend());
            for (double &c : frame.scope_dark_data)
                c *= peak / top;
            // The reading and setpoint come before the frame, because the point is evaluated from
            // them.
            emit main.sourceMeter->retSourceMeterReading(EqeSynthetic::reading(5.0, QDateTime::currentDateTime()));
            page.setCurrentSetpoint(5.0);
            page.onUpdateData(frame);
            // Evaluation uses the page's own window indices, emitting area and wavelengths, so
            // only the scaled frame differs between calls.
            page.evaluateEqePoint(page.windowStartIndex(), page.windowEndIndex(), page.emittingAreaMm2(),
                                  page.eqeWavelengths(), frame.power_data, frame.luminous_efficiency);
            // The step curve is added after evaluation, so a gated step stores a flat spectrum.
            page.addStepSpectrumCurve(5.0);
        };
        // A peak of 99.9 counts is below the 100-count threshold, so the point is zeroed.
        measure(99.9);
        QVERIFY(page.zeroedForLowPeak());
        // Current density comes from the reading, not the spectrum, so it stays at 500 mA/cm².
        QCOMPARE(page.pointFigures().currentDensity, 500.0);
        QCOMPARE(page.pointFigures().eqePercent, 0.0);
        QCOMPARE(page.pointFigures().luminance, 0.0);
        QCOMPARE(page.pointFigures().peakWavelengthNm, 0.0);
        QCOMPARE(page.pointFigures().chromaticityX, 0.0);
        QCOMPARE(maxFiniteOrZeroOf(page.stepSpectra().powerSpectra.last()), 0.0);
        // A second low peak within 10 s adds no log line; the single line carries the first peak,
        // 99.9, with three decimals.
        measure(50);
        QStringList lines = logTexts(log).filter(QStringLiteral("[EQE_LOW_PEAK_ZERO]"));
        QCOMPARE(lines, QStringList{QStringLiteral("[EQE_LOW_PEAK_ZERO] peak_counts=99.900 threshold_counts=100.000")});

        // A peak of exactly 100 counts is not below the threshold, so the gate lets it through.
        measure(100);
        QVERIFY(!page.zeroedForLowPeak());
        QVERIFY(page.pointFigures().eqePercent > 0);
        QCOMPARE(page.pointFigures().peakWavelengthNm, 528.0);
    }

    // The rows of the More-settings dialog switch the integration time per
    // setpoint during a run and give the base time back at its end.
    void variableIntegrationTime()
    {
        EqeFakeMainWindow main;
        // Base integration time of 50 ms on an active device; restoreIntegrationTime later gives
        // this value back.
        main.hasActiveDevice = true;
        main.active.integration_time = 50;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);

        // Rows that are not switched on change nothing.
        driveMoreSettings(page, [](QDialog *dialog) {
            // Each row is from, to and time in ms; the first two rows share 2 V.
            fillRows(dialog->findChild<QTableWidget *>(), {{"0", "2", "100"}, {"2", "4", "20"}, {"4.5", "5", "0.5"}});
            dialogButton(dialog, QDialogButtonBox::Ok)->click();
        });
        // The rows are stored even though the group is not switched on.
        QCOMPARE(page.integrationRanges().size(), 3);
        page.snapshotIntegrationTime();
        // With variable integration off, no integration time is ever requested.
        page.switchIntegrationTimeForSetpoint(1);
        QVERIFY(main.integrationTimeRequests.isEmpty());

        driveMoreSettings(page, [](QDialog *dialog) {
            // Checking the group box switches the rows on.
            dialog->findChild<QGroupBox *>()->setChecked(true);
            dialogButton(dialog, QDialogButtonBox::Ok)->click();
        });
        QVERIFY(page.variableIntegrationEnabled());
        // The snapshot records the base time that restoreIntegrationTime will give back.
        page.snapshotIntegrationTime();
        // Traced: 0 gives 100; 1 and 2 stay 100, so no new request; 3 gives 20; 4.2 returns to the
        // base 50; 4.5 gives 0.5; 5 stays 0.5, so no request.
        for (double setpoint : {0.0, 1.0, 2.0, 3.0, 4.2, 4.5, 5.0})
            page.switchIntegrationTimeForSetpoint(setpoint);
        // 2 V is in the first row (first row wins); 4.2 V is in no row.
        QCOMPARE(main.integrationTimeRequests, (QList<double>{100, 20, 50, 0.5}));
        // Each switch is logged with its setpoint and new time.
        QCOMPARE(logTexts(log).first(), QStringLiteral("变积分时间:设定值=0,积分时间切换为 100 ms"));
        QCOMPARE(logTexts(log).last(), QStringLiteral("变积分时间:设定值=4.5,积分时间切换为 0.5 ms"));
        // The applied time is the last accepted one, 0.5 ms.
        QCOMPARE(page.appliedIntegrationTimeMs(), 0.5);

        // A refused change is tried again at the next step.
        main.integrationTimeRequests.clear();
        // The fake main window refuses the next change.
        main.integrationTimeAccepted = false;
        page.switchIntegrationTimeForSetpoint(1.0);
        // A refused request leaves the applied time at 0.5 ms.
        QCOMPARE(page.appliedIntegrationTimeMs(), 0.5);
        main.integrationTimeAccepted = true;
        page.switchIntegrationTimeForSetpoint(1.0);
        // Both the refused attempt and the retry are recorded as requests for 100 ms.
        QCOMPARE(main.integrationTimeRequests, (QList<double>{100, 100}));

        log.clear();
        main.integrationTimeRequests.clear();
        // At the end the base time from the snapshot is requested, logged, and the applied time
        // cleared to 0.
        page.restoreIntegrationTime();
        QCOMPARE(main.integrationTimeRequests, QList<double>{50});
        QCOMPARE(logTexts(log), QStringList{QStringLiteral("变积分时间:测量结束,积分时间恢复为 50 ms")});
        QCOMPARE(page.appliedIntegrationTimeMs(), 0.0);
        // Never switched: nothing to give back.
        page.snapshotIntegrationTime();
        main.integrationTimeRequests.clear();
        page.restoreIntegrationTime();
        QVERIFY(main.integrationTimeRequests.isEmpty());
    }

    // The page after a finished run, as the operator sees it; saved as PNG
    // when ORVANTA_SCREENSHOT_DIR names a folder.
    // The run's picture is the plot area as it stands after the last step:
    // the step spectra plot draws at most every 250 ms during a run, and
    // none of the steps it still owes (nor its readout) may be missing.
    void savedPictureShowsEveryStep()
    {
        EqeFakeMainWindow main;
        // Run files go into a temporary folder that is deleted with the object.
        QTemporaryDir experiment;
        main.experimentPath = experiment.path();
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        // The page must be shown at a fixed size so that grab() renders real geometry.
        page.resize(1400, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.setEqeWavelengths(EqeSynthetic::wavelengths());
        // Pending layout events run before the sweep, so the plots have their final sizes.
        QApplication::processEvents();
        // The steps come faster than the plot redraws.
        EqeSynthetic::sweep(page, *main.sourceMeter, 1.0);
        // The run picture is saved as a PNG next to the other files under the run's base name.
        QVERIFY(page.saveMeasurementFiles());
        const QImage saved(page.lastSavedRunBase() + QStringLiteral(".png"));
        QVERIFY(!saved.isNull());
        // The copy is made only when the variable names a folder; the test otherwise keeps
        // nothing.
        if (const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR"); !dir.isEmpty())
            QVERIFY(saved.save(QDir(dir).filePath(QStringLiteral("eqe_run_picture.png"))));
        auto *frame = page.findChild<QFrame *>(QStringLiteral("framePlots"));
        // Replotting every plot brings the live frame fully up to date before it is grabbed for
        // comparison.
        for (QCustomPlot *plot : frame->findChildren<QCustomPlot *>())
            plot->replot();
        const QImage now = frame->grab().toImage();
        // Both images are converted to ARGB32 so that only their pixels are compared, not their
        // formats.
        QCOMPARE(saved.convertToFormat(QImage::Format_ARGB32), now.convertToFormat(QImage::Format_ARGB32));
    }

    void finishedRunPicture()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        // A 16-relay box: its ten channels in the strip.
        main.probe->findChild<QComboBox *>(QStringLiteral("comboBoxProbeChannels"))->setCurrentText(QStringLiteral("16"));
        page.resize(1500, 820);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.setEqeWavelengths(EqeSynthetic::wavelengths());
        // The curve pair is chosen before the sweep, so points are plotted straight into the
        // chosen curves.
        page.applyEqeCurveSelection(DisplayPreferences::Luminance, DisplayPreferences::CurrentEfficiency);
        EqeSynthetic::sweep(page, *main.sourceMeter);
        QApplication::processEvents();
        QCOMPARE(page.relaySelector()->findChildren<QCheckBox *>().size(), 10);
        const QImage plots = page.grab().toImage();
        QVERIFY(!plots.isNull());
        auto *tabs = page.findChild<QTabWidget *>(QStringLiteral("tabWidgetEQE"));
        // The second tab is shown and grabbed after events are processed, so the picture shows the
        // results table.
        tabs->setCurrentIndex(1);
        QApplication::processEvents();
        const QImage table = page.grab().toImage();
        // Pictures are written only when the variable is set; otherwise only the non-null grab of
        // the plots is checked.
        const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QVERIFY(plots.save(QDir(dir).filePath(QStringLiteral("eqe_page_plots.png"))));
            QVERIFY(table.save(QDir(dir).filePath(QStringLiteral("eqe_page_results.png"))));
        }
    }

private:
    // Forwards to maxFiniteOrZero from the plot helpers; the tests read 0.0 as a flattened
    // spectrum.
    static double maxFiniteOrZeroOf(const QList<double> &values) { return maxFiniteOrZero(values); }
};

// Because the Q_OBJECT class is declared in this .cpp file, the moc output is included at the end.
ORV_TEST_MAIN(TestEqePagePlots)
#include "tst_eqepageplots.moc"
