// The EQE page's six plots, their readouts, the results table and what one
// evaluated point adds to them.

#include "eqe/SpectrumEQEForm.h"

#include "ui_SpectrumEQEForm.h"

#include "dialogs/OrvantaPlot.h"
#include "dialogs/PlotHelpers.h"
#include "eqe/EqeDiagnostics.h"
#include "eqe/EqeResultsTable.h"

#include <QDateTime>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>
#include <QtDebug>

#include <qcustomplot.h>

#include <cmath>
#include <optional>

namespace {

// Splits the points into parallel key and value lists, keeping their order, and hands them to
// OrvantaPlot::setGraphData. A null graph is skipped, so callers may pass a curve pointer that was
// never set up.
void setCurve(QCPGraph *graph, const QList<QPointF> &points)
{
    if (!graph)
        return;
    QList<double> keys;
    QList<double> values;
    keys.reserve(points.size());
    values.reserve(points.size());
    for (const QPointF &p : points) {
        keys << p.x();
        values << p.y();
    }
    OrvantaPlot::setGraphData(graph, keys, values);
}

} // namespace

bool SpectrumEQEForm::isFrameTraceEnabled()
{
    // The function-local static reads the environment once, on the first call, and keeps that
    // answer for the rest of the process, so changing the variable later has no effect. Only the
    // text "1" after trimming turns tracing on: " 1 " does, "true" or "2" does not.
    static const bool enabled = qEnvironmentVariable("ORVANTA_LOG_FRAME_TRACE").trimmed() == QLatin1String("1");
    return enabled;
}

// ---------------------------------------------------------------------------
// Set-up

void SpectrumEQEForm::setupPlot(QCustomPlot *plot, bool rectangleZoom)
{
    QFont labelFont;
    labelFont.setWeight(QFont::Normal);
    labelFont.setPointSize(8);
    plot->xAxis->setLabelFont(labelFont);
    plot->yAxis->setLabelFont(labelFont);
    plot->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    plot->selectionRect()->setPen(QPen(Qt::black, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    plot->selectionRect()->setBrush(QColor(0, 0, 100, 50));
    // Without rectangle zoom the plot keeps the library's default selection-rectangle mode; only
    // the JV plot asks for that.
    if (rectangleZoom)
        plot->setSelectionRectMode(QCP::srmZoom);
    // setInteractions replaces the whole flag set, so any interaction set earlier on this plot is
    // dropped here.
    plot->setInteractions(QCP::iSelectPlottables | QCP::iSelectAxes | QCP::iSelectLegend);
    // A zoom rectangle drawn backwards fits both axes to the points again.
    if (auto *orvanta = qobject_cast<OrvantaPlot *>(plot))
        connect(orvanta, &OrvantaPlot::reverseReplot, this, [plot] { rescalePlotAxes(plot, true, true); });
}

// The line and the circle markers share one colour. The graph is created on the plot's default
// axes and belongs to the plot, which deletes it in clearGraphs or on destruction.
QCPGraph *SpectrumEQEForm::addCurve(QCustomPlot *plot, const QString &name, const QString &objectName,
                                    const QColor &colour, double scatterSize)
{
    QCPGraph *graph = plot->addGraph();
    graph->setName(name);
    graph->setObjectName(objectName);
    graph->setPen(QPen(colour));
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, colour, colour, scatterSize));
    return graph;
}

// How one of the five curve plots starts.
struct EqeCurvePlotSpec {
    QString xLabel;
    QString yLabel;
    std::optional<QCPRange> xRange; // the plotting library's default when unset
    std::optional<QCPRange> yRange;
    QString name;
    QString objectName;
    QColor colour;
    double scatterSize = 2;
    bool rectangleZoom = true;
    int xTicks = 0; // the ticker's own choice when 0
};

// Fills the caller's graph and readout pointers through the two out-parameters. On a null plot it
// returns before writing them, so they keep their old values. The readout is made after the graph,
// so it is drawn above the curve.
void SpectrumEQEForm::setupCurvePlot(QCustomPlot *plot, const EqeCurvePlotSpec &spec, QCPGraph **graph,
                                     QCPItemText **readout)
{
    if (!plot)
        return;
    setupPlot(plot, spec.rectangleZoom);
    plot->xAxis->setLabel(spec.xLabel);
    plot->yAxis->setLabel(spec.yLabel);
    if (spec.xRange)
        plot->xAxis->setRange(*spec.xRange);
    if (spec.yRange)
        plot->yAxis->setRange(*spec.yRange);
    if (spec.xTicks > 0)
        plot->xAxis->ticker()->setTickCount(spec.xTicks);
    *graph = addCurve(plot, spec.name, spec.objectName, spec.colour, spec.scatterSize);
    *readout = makePlotReadout(plot, spec.colour);
    plot->replot(QCustomPlot::rpRefreshHint);
}

void SpectrumEQEForm::setupJvPlot()
{
    // The JV plot is the only curve plot set up without rectangle zoom, and it starts on fixed
    // voltage and current-density ranges.
    setupCurvePlot(ui->widgetJVPlot,
                   {QStringLiteral("电压(V)"), QStringLiteral("电流密度(mA/cm²)"), QCPRange(-1, 20), QCPRange(-20, 8000),
                    QStringLiteral("电压-电流密度曲线"), QStringLiteral("JVCurve"), QColor(QStringLiteral("#155C9A")), 2,
                    false, 0},
                   &m_jvGraph, &m_jvReadout);
}

void SpectrumEQEForm::setupLjPlot()
{
    setupCurvePlot(ui->widgetLJPlot,
                   {QStringLiteral("电流密度(mA/cm²)"), QStringLiteral("亮度(cd/m²)"), QCPRange(-10, 8000), QCPRange(0, 60),
                    QStringLiteral("LJ curve"), QStringLiteral("LJCurve"), QColor(QStringLiteral("#1F6B5E")), 2, true, 3},
                   &m_ljGraph, &m_ljReadout);
}

void SpectrumEQEForm::setupEqeJPlot()
{
    setupCurvePlot(ui->widgetEQEJPlot,
                   {QStringLiteral("电流密度(mA/cm²)"), QStringLiteral("EQE(%)"), QCPRange(-10, 8000), QCPRange(0, 10),
                    QStringLiteral("电流密度-外部量子产率曲线"), QStringLiteral("EQEJCurve"),
                    QColor(QStringLiteral("#2447A8")), 2, true, 3},
                   &m_eqeJGraph, &m_eqeJReadout);
}

void SpectrumEQEForm::setupCePlot()
{
    // Unlike the other curve plots this one lives in m_cePlot rather than in the ui object; it
    // shows whichever metric is chosen as metric B.
    setupCurvePlot(m_cePlot,
                   {QStringLiteral("电流密度(mA/cm²)"), QStringLiteral("电流效率CE(cd/A)"), QCPRange(0, 20), QCPRange(0, 100),
                    QStringLiteral("CE-J曲线"), QStringLiteral("CECurve"), QColor(QStringLiteral("#A33A2B")), 3, true, 0},
                   &m_ceGraph, &m_ceReadout);
}

void SpectrumEQEForm::setupPeakVoltagePlot()
{
    // Both ranges are left unset, so this plot starts on the library's default ranges until the
    // first point rescales it.
    setupCurvePlot(ui->widgetPeakVoltagePlot,
                   {QStringLiteral("电压(V)"), QStringLiteral("峰值强度(Counts)"), std::nullopt, std::nullopt,
                    QStringLiteral("峰强-电压曲线"), QStringLiteral("PeakVoltageCurve"), QColor(QStringLiteral("#7B1FA2")), 3,
                    true, 0},
                   &m_peakVoltageGraph, &m_peakReadout);
}

void SpectrumEQEForm::setupSpectrumPlot()
{
    QCustomPlot *plot = ui->widgetSpectrumPlot;
    setupPlot(plot, true);
    plot->xAxis->setLabel(QStringLiteral("波长(nm)"));
    plot->yAxis->setLabel(QStringLiteral("光功率(μW/nm)"));
    // The x range is read once from the wavelength boxes at set-up; text that does not parse as a
    // number gives 0.
    plot->xAxis->setRange(ui->lineEditStartWavelength->text().toDouble(),
                          ui->lineEditEndWavelength->text().toDouble());
    plot->yAxis->setRange(0, 100);
    plot->xAxis->ticker()->setTickCount(5);
    // The legend wraps after five entries and stays hidden until something shows it, since each
    // step adds one entry.
    plot->legend->setWrap(5);
    plot->legend->setVisible(false);
    plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    plot->legend->setBorderPen(QPen(Qt::black, 1, Qt::SolidLine));
    plot->legend->setSelectableParts(QCPLegend::spItems);
    plot->legend->setBrush(QColor(255, 255, 255, 0));
    m_spectrumReadout = makePlotReadout(plot, QColor(QStringLiteral("#365D8D")));
    plot->replot(QCustomPlot::rpRefreshHint);
}

void SpectrumEQEForm::setupResultsTable()
{
    QTableView *view = ui->tableViewEQERecords;
    // The model and the delegate are parented to the form, which owns and deletes them.
    view->setModel(new EQETableView(this));
    view->setItemDelegate(new EQEItemDelegate(this));
    view->setMouseTracking(true);
    view->setShowGrid(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->verticalHeader()->hide();
    view->setAlternatingRowColors(true);

    QHeaderView *header = view->horizontalHeader();
    QFont font = header->font();
    font.setWeight(QFont::Normal);
    header->setFont(font);
    const QFontMetrics metrics(font);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    header->setStretchLastSection(false);
    QAbstractItemModel *model = view->model();
    // Each column gets a fixed width from the wider of its title and a run of '0' characters as
    // long as the model's UserRole header hint, plus 24 pixels. For example, a hint of 8 at 7
    // pixels per digit gives 56, beating a 40-pixel title, so the column is 80 wide.
    for (int column = 0; column < model->columnCount(); ++column) {
        const QString title = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const int hint = model->headerData(column, Qt::Horizontal, Qt::UserRole).toInt();
        const QString sample(std::max(hint, 1), QLatin1Char('0'));
        int width = std::max(metrics.horizontalAdvance(sample), metrics.horizontalAdvance(title)) + 24;
        // Columns 0 and 1 have floors of 50 and 200 pixels, even when their hint and title are
        // narrow.
        if (column == 0)
            width = std::max(width, 50);
        if (column == 1)
            width = std::max(width, 200);
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
    }
}

// The readout is an item owned by the plot and placed by axis-rect ratio, so it stays at 2% and 3%
// from the top-left corner whatever the zoom. Its near-opaque white box (alpha 225) keeps it
// legible over the curves. It returns null for a null plot and starts empty.
QCPItemText *SpectrumEQEForm::makePlotReadout(QCustomPlot *plot, const QColor &colour)
{
    if (!plot)
        return nullptr;
    auto *readout = new QCPItemText(plot);
    readout->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    readout->position->setType(QCPItemPosition::ptAxisRectRatio);
    readout->position->setCoords(0.02, 0.03);
    QFont font(QStringLiteral("Microsoft YaHei"), 10, QFont::Normal, false);
    readout->setFont(font);
    readout->setColor(colour);
    readout->setBrush(QBrush(QColor(255, 255, 255, 225)));
    readout->setPen(Qt::NoPen);
    readout->setPadding(QMargins(3, 1, 3, 1));
    readout->setText(QString());
    return readout;
}

// ---------------------------------------------------------------------------
// Selectable metric curves and readouts

void SpectrumEQEForm::applyMetricToCurvePlot(QCustomPlot *plot, QCPGraph *graph, DisplayPreferences::EqeMetric metric,
                                             bool currentAxis)
{
    if (!plot || !graph)
        return;
    // The labels depend on the metric and on whether the run sweeps current, so a change of source
    // mode relabels the axes too.
    const EqeMetricLabels labels = DisplayPreferences::metricLabels(metric, currentAxis);
    graph->setName(QStringLiteral("%1曲线").arg(labels.title));
    plot->xAxis->setLabel(labels.xAxisLabel);
    plot->yAxis->setLabel(labels.yAxisLabel);
    // The graph is reloaded whole from the stored points for this metric, so switching metrics
    // shows that metric's full history at once.
    const QList<QPointF> &points = m_points.forMetric(metric);
    setCurve(graph, points);
    // With no points there is nothing to fit the axes to, so the plot is only redrawn to show the
    // empty graph.
    if (!points.isEmpty())
        rescalePlotAxes(plot, true, true);
    else
        plot->replot(QCustomPlot::rpRefreshHint);
}

// Shows the newest point's y value with the metric's unit and clears the text when that metric has
// no points yet.
void SpectrumEQEForm::updateMetricReadout(QCPItemText *readout, DisplayPreferences::EqeMetric metric,
                                          bool currentAxis)
{
    if (!readout)
        return;
    const QList<QPointF> &points = m_points.forMetric(metric);
    if (points.isEmpty()) {
        readout->setText(QString());
        return;
    }
    const EqeMetricLabels labels = DisplayPreferences::metricLabels(metric, currentAxis);
    readout->setText(formatValueWithUnit(points.last().y(), labels.unit, 3));
}

void SpectrumEQEForm::refreshSelectableCurves()
{
    // Metric A always goes to the LJ plot and metric B to the CE plot. Readouts are set before the
    // plots are replotted so the redraw already carries the new text.
    const bool currentAxis = runSourceMode() == EqeSourceMode::Current;
    updateMetricReadout(m_ljReadout, m_selectedMetricA, currentAxis);
    updateMetricReadout(m_ceReadout, m_selectedMetricB, currentAxis);
    applyMetricToCurvePlot(ui->widgetLJPlot, m_ljGraph, m_selectedMetricA, currentAxis);
    applyMetricToCurvePlot(m_cePlot, m_ceGraph, m_selectedMetricB, currentAxis);
}

void SpectrumEQEForm::applyEqeCurveSelection(DisplayPreferences::EqeMetric metricA,
                                             DisplayPreferences::EqeMetric metricB)
{
    // An invalid pair is ignored whole: neither selection changes and nothing is redrawn.
    if (!DisplayPreferences::isValidMetricPair({metricA, metricB}))
        return;
    m_selectedMetricA = metricA;
    m_selectedMetricB = metricB;
    refreshSelectableCurves();
}

// All three texts come from m_figures, the latest evaluated point. Peak counts are shown with 0 as
// the precision argument, the others with 3.
void SpectrumEQEForm::updateValueLabels()
{
    if (m_jvReadout)
        m_jvReadout->setText(formatValueWithUnit(m_figures.currentDensity, QStringLiteral("mA/cm²"), 3));
    if (m_eqeJReadout)
        m_eqeJReadout->setText(formatValueWithUnit(m_figures.eqePercent, QStringLiteral("%"), 3));
    if (m_peakReadout)
        m_peakReadout->setText(formatValueWithUnit(m_figures.peakCounts, QStringLiteral("counts"), 0));
}

// ---------------------------------------------------------------------------
// Resets

void SpectrumEQEForm::clearPlotReadouts()
{
    // The spectrum readout is cleared along with the five curve readouts; readouts never created
    // are skipped.
    for (QCPItemText *readout :
         {m_jvReadout, m_ljReadout, m_eqeJReadout, m_ceReadout, m_peakReadout, m_spectrumReadout}) {
        if (readout)
            readout->setText(QString());
    }
}

void SpectrumEQEForm::resetMetricCurves()
{
    // Only the four series that feed the two selectable plots are emptied here. The JV, EQE-J and
    // peak-count series are left to clearRunCurves.
    m_points.luminanceJ.clear();
    m_points.radianceJ.clear();
    m_points.ceJ.clear();
    m_points.peakWavelength.clear();
    if (m_ljGraph) {
        m_ljGraph->data()->clear();
        ui->widgetLJPlot->replot(QCustomPlot::rpRefreshHint);
    }
    if (m_ceGraph) {
        m_ceGraph->data()->clear();
        if (m_cePlot)
            m_cePlot->replot(QCustomPlot::rpRefreshHint);
    }
}

void SpectrumEQEForm::clearStepSpectra()
{
    m_stepSpectra = EqeStepSpectra();
}

void SpectrumEQEForm::resetResultsView()
{
    clearRunCurves();
    if (auto *model = qobject_cast<EQETableView *>(ui->tableViewEQERecords->model()))
        model->clear();
}

void SpectrumEQEForm::clearRunCurves()
{
    clearPlotReadouts();
    // The JV points are emptied only when the graph exists, so stored points and the drawn curve
    // are cleared together.
    if (m_jvGraph) {
        m_jvGraph->data()->clear();
        m_points.jv.clear();
    }
    ui->widgetJVPlot->replot(QCustomPlot::rpRefreshHint);
    resetMetricCurves();
    if (m_eqeJGraph) {
        m_eqeJGraph->data()->clear();
        m_points.eqeJ.clear();
    }
    ui->widgetEQEJPlot->replot(QCustomPlot::rpRefreshHint);
    // The peak-count series is cleared only when both its graph and its widget exist.
    if (m_peakVoltageGraph && ui->widgetPeakVoltagePlot) {
        m_peakVoltageGraph->data()->clear();
        m_points.peakCounts.clear();
        ui->widgetPeakVoltagePlot->replot(QCustomPlot::rpRefreshHint);
    }
    // Shown empty at once: the last run's step spectra must not stand on
    // screen for the new run's (a redraw they still owed goes with them).
    if (m_spectrumReplotTimer)
        m_spectrumReplotTimer->stop();
    // Removing every step graph also restarts the colour index used in addStepSpectrumCurve, so a
    // new run's first step gets the first colour again.
    ui->widgetSpectrumPlot->clearGraphs();
    ui->widgetSpectrumPlot->replot(QCustomPlot::rpRefreshHint);
    // The running min and max of visible spectrum values are reset so the new run's y range is not
    // stretched by the old run's peaks.
    m_spectrumVisibleValues = {};
    clearStepSpectra();
}

// ---------------------------------------------------------------------------
// One point

void SpectrumEQEForm::evaluateEqePoint(int windowStartIndex, int windowEndIndex, double emittingAreaMm2,
                                       const QList<double> &wavelengths, const QList<double> &opticalPower,
                                       const QList<double> &luminousEfficiency)
{
    // The input mixes the arguments with the form's latest measurement state. Chromaticity and
    // dominant wavelength go in from the previous point and are replaced by this point's results
    // further down, so each evaluation sees the values the one before produced.
    EqePointInput input;
    input.wavelengths = wavelengths;
    input.opticalPower = opticalPower;
    input.luminousEfficiency = luminousEfficiency;
    input.darkCorrectedCounts = m_darkCorrectedCounts;
    input.windowStartIndex = windowStartIndex;
    input.windowEndIndex = windowEndIndex;
    input.emittingAreaMm2 = emittingAreaMm2;
    input.currentmA = m_measuredCurrentmA;
    input.opticalCorrectionFactor = m_opticalCorrectionFactor;
    input.peakThresholdCounts = m_peakThresholdCounts;
    input.chromaticityX = m_chromaticityX;
    input.chromaticityY = m_chromaticityY;
    input.dominantWavelength = m_dominantWavelength;
    m_lastEvaluation = ::evaluateEqePoint(input);
    // take removes the warnings for this evaluation from m_evaluationWarnings; each one is printed
    // on its own line.
    for (const QString &warning : m_evaluationWarnings.take(m_lastEvaluation))
        qWarning().noquote() << warning;

    // The low-peak line goes to both the debug output and the form's log, but only when the
    // limiter allows it for the current time and trace setting.
    if (m_lastEvaluation.metrics.zeroedForLowPeak
        && m_lowPeakLimiter.shouldLog(QDateTime::currentMSecsSinceEpoch(), isFrameTraceEnabled())) {
        const QString line = eqeLowPeakLine(m_lastEvaluation.peakCounts, m_peakThresholdCounts);
        qDebug().noquote() << line;
        log(SpectrumCommon::LOG_INFO, QStringLiteral("EQE"), line);
    }

    m_figures = eqePointFigures(m_lastEvaluation);
    m_chromaticityX = m_lastEvaluation.metrics.chromaticityX;
    m_chromaticityY = m_lastEvaluation.metrics.chromaticityY;
    m_dominantWavelength = m_lastEvaluation.metrics.dominantWavelength;
    updateValueLabels();

    // Every series is keyed by current density except JV, which is keyed by voltage, and the peak
    // series, which are keyed by the setpoint. The voltage is converted from mV to V: 3500 mV
    // becomes 3.5 V.
    const double j = m_figures.currentDensity;
    m_points.jv.append({m_measuredVoltagemV * 0.001, j});
    setCurve(m_jvGraph, m_points.jv);
    rescalePlotAxes(ui->widgetJVPlot, true, true);
    m_points.eqeJ.append({j, m_figures.eqePercent});
    setCurve(m_eqeJGraph, m_points.eqeJ);
    rescalePlotAxes(ui->widgetEQEJPlot, true, true);
    m_points.luminanceJ.append({j, m_figures.luminance});
    m_points.radianceJ.append({j, m_figures.radiance});
    m_points.ceJ.append({j, m_figures.currentEfficiency});
    // The selectable series are all appended before refreshSelectableCurves, so both selectable
    // plots and their readouts include this point.
    m_points.peakWavelength.append({m_currentSetpoint, m_figures.peakWavelengthNm});
    refreshSelectableCurves();
    // Peak counts are stored only while the peak-voltage graph exists, unlike the other series,
    // which are always appended.
    if (m_peakVoltageGraph) {
        m_points.peakCounts.append({m_currentSetpoint, m_figures.peakCounts});
        setCurve(m_peakVoltageGraph, m_points.peakCounts);
        rescalePlotAxes(ui->widgetPeakVoltagePlot, true, true);
    }
}

// Adds one graph per step. Its colour comes from its index, graphCount minus 1, so the first step
// after a clear uses colour 0.
void SpectrumEQEForm::addStepSpectrumCurve(double setpoint)
{
    QCustomPlot *plot = ui->widgetSpectrumPlot;
    const QString name = eqeStepName(setpoint);
    QCPGraph *graph = plot->addGraph();
    graph->setName(name);
    graph->setObjectName(QStringLiteral("Volt_%1").arg(name));
    const QColor colour = eqeCurveColor(plot->graphCount() - 1);
    graph->setPen(QPen(colour));

    QList<double> spectrum = m_lastEvaluation.correctedPowerSpectrum;
    // When the corrected spectrum's length differs from the device wavelengths, or the point was
    // zeroed for a low peak, a run of zeros as long as the wavelength list is used instead. The
    // stored spectra and the graph therefore always match the wavelength axis in length.
    if (spectrum.size() != m_deviceWavelengths.size() || m_lastEvaluation.metrics.zeroedForLowPeak)
        spectrum = QList<double>(m_deviceWavelengths.size(), 0.0);
    // The first step after a clear fixes the wavelength axis shared by every stored spectrum of
    // the run.
    if (m_stepSpectra.resultWavelengths.isEmpty())
        m_stepSpectra.resultWavelengths = m_deviceWavelengths;
    m_stepSpectra.stepNames.append(name);
    m_stepSpectra.powerSpectra.append(spectrum);
    // The dark-corrected counts are stored as they stand, without the length check applied to the
    // power spectrum.
    m_stepSpectra.darkCorrectedSpectra.append(m_darkCorrectedCounts);

    if (m_spectrumReadout) {
        // The readout shows this step's largest finite value, or zero, in the new curve's colour.
        m_spectrumReadout->setText(formatValueWithUnit(maxFiniteOrZero(spectrum), QStringLiteral("μW/nm"), 3));
        m_spectrumReadout->setColor(colour);
    }
    OrvantaPlot::setGraphData(graph, m_deviceWavelengths, spectrum);
    // The x axis is narrowed to the wavelength window only when the window is valid and not empty.
    // The y range is set only when both the running extremes and the computed range are valid.
    if (m_windowValid && m_windowEndNm > m_windowStartNm) {
        plot->xAxis->setRange(m_windowStartNm, m_windowEndNm);
        // The y range grows with each step's spectrum inside the window; the
        // steps before need not be looked at again.
        for (int i = 0; i < spectrum.size() && i < m_deviceWavelengths.size(); ++i) {
            const double nm = m_deviceWavelengths.at(i);
            if (nm >= m_windowStartNm && nm <= m_windowEndNm && std::isfinite(spectrum.at(i)))
                m_spectrumVisibleValues.extend(spectrum.at(i));
        }
        const AxisRange range = computeAxisRange({m_spectrumVisibleValues.low, m_spectrumVisibleValues.high}, 0.1, 0, 0);
        if (m_spectrumVisibleValues.valid && range.valid)
            plot->yAxis->setRange(range.lower, range.upper);
    }
    // A plot of many step spectra is redrawn at most every 250 ms during a
    // run, so a step costs the same at the end of a long sweep as at its start.
    if (!m_spectrumReplotTimer->isActive())
        m_spectrumReplotTimer->start();
}

// Ignores a missing view or model and any column outside the model's range. For an EQETableView
// model it first adds empty rows until the target row exists, so cells can be written row by row.
void SpectrumEQEForm::setEqeTableCell(QTableView *view, int row, int column, const QString &text)
{
    QAbstractItemModel *model = view ? view->model() : nullptr;
    if (!model || column < 0 || column >= model->columnCount())
        return;
    if (auto *results = qobject_cast<EQETableView *>(model)) {
        while (results->rowCount() <= row)
            results->append(new EqeResultRow);
    }
    model->setData(model->index(row, column), text, Qt::EditRole);
}

void SpectrumEQEForm::appendEqeTableRow()
{
    QTableView *view = ui->tableViewEQERecords;
    // The new row's index is the current row count, so each call appends below the last row.
    const int row = view->model() ? view->model()->rowCount() : 0;
    // With a meter reading received, time, voltage and current come from it, and its current in A
    // is scaled to mA: 0.0025 A becomes 2.5 mA. Without one, the time is null and the form's
    // measured values are used.
    const QDateTime time = m_readingReceived ? m_lastReading.timestamp : QDateTime();
    const double voltageV = m_readingReceived ? m_lastReading.voltage : m_measuredVoltagemV * 0.001;
    const double currentmA = m_readingReceived ? m_lastReading.current * 1000.0 : m_measuredCurrentmA;
    const EqeSetpoint setpoint = makeEqeSetpoint(runSourceMode(), m_currentSetpoint);
    const EqeResultRow cells = makeEqeResultRow(row, time, setpoint, voltageV, currentmA, m_figures);
    // The row built by makeEqeResultRow must hold at least kEqeTableColumnCount cells, since every
    // column index, and later index 15, is read with at.
    for (int column = 0; column < kEqeTableColumnCount; ++column)
        setEqeTableCell(view, row, column, cells.cells.at(column));

    const auto c = [&cells](int column) { return cells.cells.at(column).toUtf8(); };
    // The log fields are picked from the row's cells by column index, except optical power, which
    // is printed from m_figures.radiantFlux with three decimals.
    qDebug("[EQE_TABLE_ROW] row=%d source_mode=%s setpoint=%s setpoint_unit=%s StepIndex=%s Time=%s "
           "DutVolt(V)=%s DutCurr(mA)=%s J(mA/cm^2)=%s P(uW)=%s L(cd/m^2)=%s Radiance(W/(sr*m^2))=%s "
           "EQE(%%)=%s CE(cd/A)=%s PeakIntensity=%s PeakWavelength(nm)=%s xy=%s",
           row, c(2).constData(), c(3).constData(), c(4).constData(), c(0).constData(), c(1).constData(),
           c(5).constData(), c(6).constData(), c(7).constData(),
           QString::number(m_figures.radiantFlux, 'f', 3).toUtf8().constData(), c(11).constData(),
           c(12).constData(), c(13).constData(), c(14).constData(), c(9).constData(), c(10).constData(),
           c(15).constData());

    // The diagnostic step index is this row's index plus 1, so the first table row is step 1.
    recordEqeDiagnosticPoint(row, time, voltageV, currentmA);
    view->scrollToBottom();
}

void SpectrumEQEForm::recordEqeDiagnosticPoint(int row, const QDateTime &time, double voltageV, double currentmA)
{
    // Points are recorded while a run phase is active.
    const QString phase = m_diagPhase.trimmed();
    // An empty or "idle" phase records nothing and writes no files.
    if (phase.isEmpty() || phase == QLatin1String("idle"))
        return;
    EqeDiagnosticPoint point;
    point.kind = eqeDiagnosticKind(phase);
    // The end point a sweep adds after its regular steps is told apart.
    point.mode = m_stepIsBoundary && (phase == QLatin1String("scan_forward") || phase == QLatin1String("scan_reverse"))
                     ? phase + QStringLiteral("_bound")
                     : phase;
    const EqeSetpoint setpoint = makeEqeSetpoint(runSourceMode(), m_currentSetpoint);
    point.sourceModeText = setpoint.sourceModeText;
    point.setpointUnit = setpoint.unit;
    point.timestamp = time;
    point.stepIndex = row + 1;
    point.setpoint = m_currentSetpoint;
    point.dutVoltageV = voltageV;
    point.dutCurrentmA = currentmA;
    point.peakIntensity = m_figures.peakCounts;
    point.peakWavelengthNm = m_figures.peakWavelengthNm;
    point.opticalPowerUw = m_figures.radiantFlux;
    point.spectrumSequence = m_lastFrameRequestId;
    point.spectrumAcquireMs = eqeFrameSpanMs(m_lastFrameAcquireStart, m_lastFrameAcquireEnd);
    point.spectrumTotalMs = eqeFrameSpanMs(m_lastFrameRequestTime, m_lastFrameProcessTime);
    m_diagPoints.append(point);

    // Each multi-value arg call fills the lowest-numbered markers still left, so the step number
    // is filled in its own call between the two string groups, and the sequence number is filled
    // last.
    const QString line = QStringLiteral("[EQE_DIAG_POINT] session=%1 kind=%2 mode=%3 source_mode=%4 step=%5 "
                                        "setpoint=%6 setpoint_unit=%7 dut_v=%8 dut_i_mA=%9 peak=%10 peak_nm=%11 seq=%12")
                             .arg(m_sessionId, point.kind, point.mode, point.sourceModeText)
                             .arg(point.stepIndex)
                             .arg(QString::number(point.setpoint, 'f', 6), point.setpointUnit,
                                  QString::number(point.dutVoltageV, 'f', 6),
                                  QString::number(point.dutCurrentmA, 'f', 9),
                                  QString::number(point.peakIntensity, 'f', 0),
                                  QString::number(point.peakWavelengthNm, 'f', 2))
                             .arg(point.spectrumSequence);
    qDebug().noquote() << line;
    log(SpectrumCommon::LOG_INFO, QStringLiteral("EQE"), line);
    // The session's files hold every point so far; they never stop a run.
    writeDiagnosticFiles();
}

void SpectrumEQEForm::writeDiagnosticFiles()
{
    // The first point of a session writes the trace file whole. Each later point tries to append
    // only its own line and rewrites the whole file from m_diagPoints only when that append fails.
    // A failure is only warned about.
    const QString path = eqePeakTracePath(eqeDiagnosticsDir(), m_sessionId);
    QString error;
    // A session's first point writes its trace whole; every later point
    // adds its line, so a long sweep's steps cost the same to the end.
    const bool written = m_diagPoints.size() > 1
                             ? appendEqePeakTrace(path, m_sessionId, m_diagPoints.last(), &error)
                                   || writeEqePeakTrace(path, m_sessionId, m_diagPoints, &error)
                             : writeEqePeakTrace(path, m_sessionId, m_diagPoints, &error);
    if (!written)
        qWarning("writeEqeDiagnosticTrace open failed: %s (%s)", qUtf8Printable(QDir::toNativeSeparators(path)),
                 qUtf8Printable(error));
    // The comparison report is exported again after every point, whether or not the trace was
    // written.
    writeComparisonReport();
}

void SpectrumEQEForm::writeComparisonReport()
{
    QString error;
    // A non-empty error gives a warning. An empty path with no error logs nothing, and any other
    // outcome logs the report's location.
    const QString path = exportEqePeakComparisonReport(eqeDiagnosticsDir(), m_sessionId, m_diagPoints, &error);
    if (!error.isEmpty()) {
        qWarning("exportEqePeakComparisonReport open failed: %s", qUtf8Printable(error));
    } else if (!path.isEmpty()) {
        const QString line = QStringLiteral("[EQE_DIAG_REPORT] session=%1 file=%2").arg(m_sessionId, path);
        qDebug().noquote() << line;
        log(SpectrumCommon::LOG_INFO, QStringLiteral("EQE"), line);
    }
}

void SpectrumEQEForm::resetDiagnosticSession()
{
    // The recorded points are cleared at once, so the new session's first point writes its trace
    // file whole.
    m_diagPoints.clear();
    // A new session never takes the name (and the files) of the one before,
    // even when both begin within the same second.
    const QString base = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString id = base;
    // The new id is the current second's stamp, suffixed when the previous id has the same stamp.
    // If the previous id is the bare stamp, the new one ends in "-2". If it ends in "-2", the new
    // one ends in "-3". A suffix that is not a number reads as 0 and gives "-1".
    if (m_sessionId == base || m_sessionId.startsWith(base + QLatin1Char('-'))) {
        const int last = m_sessionId == base ? 1 : m_sessionId.mid(base.size() + 1).toInt();
        id = base + QStringLiteral("-%1").arg(last + 1);
    }
    m_sessionId = id;
}
