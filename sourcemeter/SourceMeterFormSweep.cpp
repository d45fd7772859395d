// The panel's I-V sweeps: configuration, start and stop, the result table and
// plot, and the CSV export.

#include "sourcemeter/SourceMeterForm.h"

#include "app/AppPaths.h"
#include "sourcemeter/SourceMeterOperation.h"
#include "sourcemeter/SourceMeterSweepRunner.h"
#include "widgets/ModalUi.h"

#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

using namespace SourceMeterPanel;

// Runs the panel's I-V sweeps. onStartSweep checks the configuration, pushes measurement settings
// sized for the peak level, snapshots the config and the settings lines, clears the results and
// hands the driver to m_runner. onSweepStarted, onSweepPointReady and onSweepFinished take the
// runner's progress: they fill the table and plot and restore the controls that applySweepLock
// disabled while m_sweepActive was set. m_tableMode fixes the units and labels of the rows once a
// sweep starts. onExportData writes the rows, with the snapshot settings, to a CSV file.
QList<QPair<QString, QString>> SourceMeterForm::settingsLines() const
{
    // Each value in the unit written beside it, as the panel shows it.
    auto g = [](double v) { return QString::number(v, 'g', 6); };
    return {
        {QStringLiteral("SourceMode"), m_sourceModeCombo->currentText()},
        {QStringLiteral("SweepType"), m_sweepTypeCombo->currentText()},
        {QStringLiteral("SourceValue"), g(m_valueSpin->value())},
        {QStringLiteral("SourceValueUnit"), m_valueUnitCombo->currentText()},
        {QStringLiteral("Compliance"), g(m_limitSpin->value())},
        {QStringLiteral("ComplianceUnit"), m_limitUnitCombo->currentText()},
        {QStringLiteral("ReadMode"), m_readModeCombo->currentText()},
        {QStringLiteral("RangeMode"), m_measureRangeModeCombo->currentText()},
        {QStringLiteral("RangeValue"), m_measureRangeCombo->currentText()},
        {QStringLiteral("SpeedPreset"), m_speedCombo->currentText()},
        {QStringLiteral("NPLC"), g(selectedNplc())},
        {QStringLiteral("FilterMode"), QStringLiteral("OFF")},
        {QStringLiteral("WireMode"), m_wiringCombo->currentText()},
    };
}

SourceMeterSweepConfig SourceMeterForm::buildSweepConfig() const
{
    SourceMeterSweepConfig c;
    const bool current = isCurrentSourceMode();
    // The sweep spin boxes show mA in current mode, so f turns them into amps; e.g. a start of 5
    // becomes 0.005 A. Voltage sweeps are already in volts.
    const double f = current ? 0.001 : 1.0;
    // 1 is a list sweep, chosen when the type text contains the list word; anything else is 0, a
    // linear sweep.
    c.sweepType = m_sweepTypeCombo->currentText().contains(QStringLiteral("列表")) ? 1 : 0;
    c.sourceMode = current ? 1 : 0;
    c.start = m_startSpin->value() * f;
    c.stop = m_stopSpin->value() * f;
    c.step = m_stepSpin->value() * f;
    c.pointCount = m_pointSpin->value();
    c.settleTimeMs = m_settleSpin->value();
    // The compliance goes out in base units, independent of the unit shown.
    c.compliance = limitInBaseUnits();
    c.measureAutoRange = m_measureRangeModeCombo->currentText() == QStringLiteral("自动量程");
    c.measureRange = measureRangeInBaseUnits();
    c.nplc = selectedNplc();
    // The filter is always off with a count of 1, matching the FilterMode line in settingsLines.
    c.filterMode = QStringLiteral("OFF");
    c.filterCount = 1;
    c.autoZero = m_autoZeroCombo->currentText();
    c.remoteSense = m_wiringCombo->currentText() == QStringLiteral("四线制");
    c.terminal = m_terminalCombo->currentData().toString();
    // List values are scaled by the same f as start, stop and step.
    c.listValues = parseListValues(m_listEdit->toPlainText(), f);
    return c;
}

const char *const SourceMeterForm::SweepBusyText = "Sweep 正在运行，源表暂不接受其他操作；请先停止 Sweep";

bool SourceMeterForm::refusedBySweep(QString *error)
{
    // True only while a sweep runs. error may be null when the caller only needs the answer.
    if (!m_sweepActive)
        return false;
    if (error)
        *error = QString::fromUtf8(SweepBusyText);
    return true;
}

void SourceMeterForm::applySweepLock()
{
    // Does nothing without an active sweep; onSweepFinished sets these widgets back from the link
    // state.
    if (!m_sweepActive)
        return;
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_applySourceButton, m_applyMeasureButton, m_outputButton, m_readNowButton, m_connectButton,
             m_disconnectButton, m_channelCombo, m_sourceModeCombo, m_startSweepButton})
        w->setEnabled(false);
}

void SourceMeterForm::onStartSweep()
{
    if (!linked()) {
        reportError(QStringLiteral("请先连接源表"));
        return;
    }
    if (m_sweepActive) {
        reportError(QString::fromUtf8(SweepBusyText));
        return;
    }
    // Everything that can be refused without the instrument is, before
    // anything is sent.
    SourceMeterSweepConfig config = buildSweepConfig();
    // A list sweep with no parsed values is refused before anything is sent.
    if (config.sweepType == 1 && config.listValues.isEmpty()) {
        reportError(QStringLiteral("列表 Sweep 需要至少一个数值"));
        return;
    }
    double peak = 0;
    // Only voltage points are checked against SourceMeterSafetyVolts. peak takes the largest
    // magnitude in either mode, in base units, to size the source range.
    for (double v : SourceMeterOperation::buildSweepPoints(config)) {
        if (config.sourceMode == 0 && std::abs(v) > SourceMeterSafetyVolts) {
            reportError(QStringLiteral("Sweep 电压不得超过 %1 V").arg(QString::number(SourceMeterSafetyVolts, 'g', 12)));
            return;
        }
        peak = std::max(peak, std::abs(v));
    }
    // A fixed source range is sized for the sweep's largest level before
    // the output goes on: a range that held only the first would refuse
    // every later step.
    if (!pushMeasurementSettings(nullptr, true, peak))
        return;
    // The config is built again after pushMeasurementSettings, so the sweep runs with what the
    // panel shows afterwards.
    config = buildSweepConfig();
    // The snapshots are taken before clearSweepResults, which reads m_sweepConfig for the table
    // mode and the plot span.
    m_sweepConfig = config;
    m_sweepSettings = settingsLines();
    clearSweepResults();
    QString error;
    // If the runner refuses to start, nothing has been locked and m_sweepActive stays false.
    if (!m_runner->startSweep(m_driver, config, &error)) {
        reportError(error);
        return;
    }
    m_sweepActive = true;
    // The settings that started the sweep are saved once it is accepted.
    saveAllSettings();
    m_startSweepButton->setEnabled(false);
    m_stopSweepButton->setEnabled(true);
    applySweepLock();
}

void SourceMeterForm::onStopSweep()
{
    // Only a request: the buttons and state are restored when onSweepFinished arrives.
    if (m_runner->isRunning())
        m_runner->requestStop();
}

void SourceMeterForm::onSweepStarted(int totalPoints)
{
    // The runner reports the start once the output read back as on.
    showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, true);
    writeLog(0, QStringLiteral("Sweep 启动，共 %1 个点").arg(totalPoints));
}

void SourceMeterForm::onSweepPointReady(SourceMeterSweepPoint point)
{
    // A point the instrument refused or could not measure is no data: it
    // is reported (the sweep ends with its text), never put in the table.
    if (point.status != QLatin1String("OK")) {
        // The log names the point's index and the status text it carried.
        writeLog(1, QStringLiteral("Sweep 第 %1 点未记录: %2").arg(point.index).arg(point.status));
        return;
    }
    appendSweepPoint(point);
    // Export becomes possible as soon as one row exists.
    m_exportButton->setEnabled(true);
}

void SourceMeterForm::onSweepFinished(bool canceled, QString errorMessage)
{
    // Cleared first, so refusedBySweep and applySweepLock stop acting at once.
    m_sweepActive = false;
    // The runner may still be winding down when this arrives; the buttons
    // follow the link, not the thread.
    const bool up = linked();
    m_startSweepButton->setEnabled(up);
    m_stopSweepButton->setEnabled(false);
    // While a connection attempt is under way, connect stays disabled even if the link is not yet
    // up.
    if (m_connecting || up) {
        m_connectButton->setEnabled(false);
        m_disconnectButton->setEnabled(up);
    } else {
        m_connectButton->setEnabled(true);
        m_disconnectButton->setEnabled(false);
    }
    m_readNowButton->setEnabled(up);
    m_applySourceButton->setEnabled(up);
    m_applyMeasureButton->setEnabled(up);
    m_sourceModeCombo->setEnabled(true);
    // The output button stays disabled while m_outputLocked is set, even on a live link.
    m_outputButton->setEnabled(up && !m_outputLocked);
    updateTransportUi();
    if (up) {
        // The indicator shows the output as the instrument reports it after
        // the sweep's switch-off; one that cannot be read stays "ON".
        const SourceMeterOutputStateResult state = readOutputState(m_driver);
        if (state.state == SourceMeterOutputStateResult::OutputStateOff)
            showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, false);
        else if (state.state != SourceMeterOutputStateResult::OutputStateUnknown)
            showOutputState(m_outputDot, m_outputStateLabel, m_outputButton, true);
    }
    // An error text takes precedence over the canceled flag: it is reported as an error, not as a
    // stop.
    if (errorMessage.isEmpty())
        writeLog(0, canceled ? QStringLiteral("Sweep 已停止") : QStringLiteral("Sweep 已完成"));
    else
        reportError(errorMessage);
}

bool SourceMeterForm::tableInCurrentMode() const
{
    // m_tableMode is -1 when no sweep has fixed a mode; then the panel's current mode decides.
    return m_tableMode >= 0 ? m_tableMode == 1 : isCurrentSourceMode();
}

void SourceMeterForm::setResultLabels(bool current)
{
    // Currents are plotted in mA and voltages in V, matching the scaling in appendSweepPoint.
    m_plot->xAxis->setLabel(current ? QStringLiteral("Current Source (mA)") : QStringLiteral("Voltage Source (V)"));
    m_plot->yAxis->setLabel(current ? QStringLiteral("Measured Voltage (V)") : QStringLiteral("Measured Current (mA)"));
    m_plot->replot();
    m_resultTable->setHorizontalHeaderLabels(
        {QStringLiteral("序号"), QStringLiteral("时间"),
         current ? QStringLiteral("设定电流(mA)") : QStringLiteral("设定电压(V)"),
         current ? QStringLiteral("读取电流(mA)") : QStringLiteral("读取电压(V)"),
         current ? QStringLiteral("测试电压(V)") : QStringLiteral("测试电流(mA)")});
    // Only the first four columns get a fixed width; the fifth keeps the table's default.
    const int widths[] = {50, 190, 100, 100};
    for (int c = 0; c < 4; ++c)
        m_resultTable->setColumnWidth(c, widths[c]);
}

void SourceMeterForm::appendSweepPoint(const SourceMeterSweepPoint &point)
{
    // Rows keep the mode they were taken in: a later change of the panel's
    // mode (by the operator or another page) relabels nothing measured.
    if (m_tableMode < 0) {
        m_tableMode = isCurrentSourceMode() ? 1 : 0;
        setResultLabels(m_tableMode == 1);
    }
    const bool current = m_tableMode == 1;
    // Current values are shown in mA with six decimals, voltages in V with five; e.g. 0.0012345 A
    // shows "1.234500".
    auto sourceText = [current](double v) {
        return current ? QString::number(v * 1000.0, 'f', 6) : QString::number(v, 'f', 5);
    };
    const int row = m_resultTable->rowCount();
    m_resultTable->insertRow(row);
    // The last column shows measuredFromMeas, while the plot's y value uses point.measured.
    const QStringList cells = {QString::number(point.index),
                               point.timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                               sourceText(point.setValue), sourceText(point.sourcedReadback),
                               current ? QString::number(point.measuredFromMeas, 'f', 5)
                                       : QString::number(point.measuredFromMeas * 1000.0, 'f', 6)};
    for (int c = 0; c < cells.size(); ++c)
        m_resultTable->setItem(row, c, new QTableWidgetItem(cells.at(c)));
    // x is the set value and y the measured value, in mA for whichever of them is a current.
    const double x = current ? point.setValue * 1000.0 : point.setValue;
    const double y = current ? point.measured : point.measured * 1000.0;
    m_graph->addData(x, y);
    rescaleSweepPlot();
}

void SourceMeterForm::sweepSpan(double *lo, double *hi) const
{
    // lo and hi are in base units; e.g. start 1 and stop -1 give lo -1 and hi 1.
    const SourceMeterSweepConfig &c = m_sweepConfig;
    *lo = std::min(c.start, c.stop);
    *hi = std::max(c.start, c.stop);
    // A list sweep with values takes the list's extremes instead of start and stop.
    if (c.sweepType == 1 && !c.listValues.isEmpty()) {
        const auto [mn, mx] = std::minmax_element(c.listValues.begin(), c.listValues.end());
        *lo = *mn;
        *hi = *mx;
    }
}

void SourceMeterForm::clearSweepResults()
{
    m_resultTable->setRowCount(0);
    m_graph->data()->clear();
    // The mode comes from the snapshot config, not the panel, so the labels match the sweep about
    // to run.
    m_tableMode = m_sweepConfig.sourceMode != 0 ? 1 : 0;
    setResultLabels(m_tableMode == 1);
    double lo = 0, hi = 0;
    sweepSpan(&lo, &hi);
    // The margin is the larger of 2% of |hi| and 5% of the span, never below 1e-9; e.g. lo 0 and
    // hi 10 give 0.5, so the x axis runs from -0.5 to 10.5.
    const double m = std::max(std::max(0.02 * std::abs(hi), 0.05 * (hi - lo)), 1e-9);
    const double scale = m_tableMode == 1 ? 1000.0 : 1.0;
    m_plot->xAxis->setRange((lo - m) * scale, (hi + m) * scale);
    // The y axis starts at -1..1 until the first point arrives and rescaleSweepPlot takes over.
    m_plot->yAxis->setRange(-1, 1);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    m_exportButton->setEnabled(false);
}

void SourceMeterForm::rescaleSweepPlot()
{
    // With no data, the plot is only redrawn and keeps the ranges set by clearSweepResults.
    if (m_resultTable->rowCount() == 0 || m_graph->data()->isEmpty()) {
        m_plot->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    for (const QCPGraphData &d : *m_graph->data()) {
        if (first) {
            minX = maxX = d.key;
            minY = maxY = d.value;
            first = false;
        }
        minX = std::min(minX, d.key);
        maxX = std::max(maxX, d.key);
        minY = std::min(minY, d.value);
        maxY = std::max(maxY, d.value);
    }
    // The x margin is 12% of the span or 5% of |maxX|, whichever is larger; the y margin is 15% or
    // 8%.
    double mx = std::max(0.12 * (maxX - minX), 0.05 * std::abs(maxX));
    double my = std::max(0.15 * (maxY - minY), 0.08 * std::abs(maxY));
    // With one point, or all points at the same x, the span is taken from the sweep configuration
    // and scaled to mA for a current sweep.
    if (std::abs(maxX - minX) <= 1e-12) {
        double lo = 0, hi = 0;
        sweepSpan(&lo, &hi);
        const double u = std::max(0.05 * (hi - lo), 1e-9);
        const double scale = tableInCurrentMode() ? 1000.0 : 1.0;
        m_plot->xAxis->setRange((lo - u) * scale, (hi + u) * scale);
    } else {
        mx = std::max(mx, 1e-12);
        m_plot->xAxis->setRange(minX - mx, maxX + mx);
    }
    my = std::max(my, 1e-12);
    // A flat y is widened to at least 20% of |maxY| (never below 1e-6); e.g. all readings at 2
    // give a margin of 0.4 and a range of 1.6 to 2.4.
    if (std::abs(maxY - minY) <= 1e-12)
        my = std::max(my, std::max(0.2 * std::abs(maxY), 1e-6));
    m_plot->yAxis->setRange(minY - my, maxY + my);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void SourceMeterForm::onExportData()
{
    if (m_resultTable->rowCount() == 0) {
        reportError(QStringLiteral("当前没有可导出的结果"));
        return;
    }
    // The proposed name sits in the documents folder; the quoted parts of the format are literal,
    // and the rest is the current date and time.
    const QString proposed = appPaths().documentsProductDir() + QLatin1Char('/')
                             + QDateTime::currentDateTime().toString(QStringLiteral("'sourcemeter_sweep_'yyMMdd_HHmmss'.csv'"));
    const QString path =
        ModalUi::getSaveFileName(this, QStringLiteral("导出数据"), proposed, QStringLiteral("CSV Files (*.csv)"));
    // An empty path means the dialog was canceled; nothing is written or reported.
    if (path.isEmpty())
        return;
    // The settings the sweep in the table was started with (the panel's
    // now may differ: another page may have changed its mode since).
    const QList<QPair<QString, QString>> settings = m_sweepSettings.isEmpty() ? settingsLines() : m_sweepSettings;
    QStringList header;
    // The header row is copied from the table, so its columns follow the units of the table's
    // mode.
    for (int c = 0; c < m_resultTable->columnCount(); ++c) {
        const QTableWidgetItem *item = m_resultTable->horizontalHeaderItem(c);
        header << (item ? item->text() : QString());
    }
    QList<QStringList> rows;
    for (int r = 0; r < m_resultTable->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m_resultTable->columnCount(); ++c) {
            const QTableWidgetItem *item = m_resultTable->item(r, c);
            cells << (item ? item->text() : QString());
        }
        rows << cells;
    }
    QString error;
    SaveFileStep step = SaveFileStep::None;
    // The CSV is written as a whole through writeFileAtomically; step tells which stage failed.
    if (!writeFileAtomically(path, buildSweepCsv(settings, header, rows), &error, &step)) {
        if (step == SaveFileStep::Open) {
            // The operator chose the path just now; the system's reason goes
            // to the log file.
            qWarning("Sweep export: %s cannot be opened: %s", qUtf8Printable(path), qUtf8Printable(error));
            reportError(QStringLiteral("CSV 文件打开失败"));
        } else {
            // Failures after the file was opened show the path and the reason in the error dialog.
            reportError(QStringLiteral("CSV 文件写入失败: %1\n%2").arg(path, error));
        }
        return;
    }
    writeLog(0, QStringLiteral("Sweep 数据已导出: %1").arg(path));
}
