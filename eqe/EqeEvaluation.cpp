/*
 * Evaluates one EQE measuring point and provides the helpers the EQE page uses around it.
 * evaluateEqePoint applies the optical correction, computes LED metrics over the window, finds the
 * peak of the dark-corrected counts in the same window, and gates the metrics by that peak.
 * eqePointFigures and makeEqeResultRow then turn the result into row cells. EqeEvaluationWarnings
 * and EqeLowPeakLogLimiter keep state from point to point so repeated warnings and log lines are
 * held back. Other helpers pick an integration time per setpoint, reprocess a frame with a dark of
 * matching time, and refit QCustomPlot axes.
 */
#include "eqe/EqeEvaluation.h"

#include "dialogs/PlotHelpers.h"
#include "processing/SpectrumMath.h"
#include "processing/SpectrumWorker.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

EqeWindowPeak findEqeWindowPeak(const QList<double> &counts, int windowStartIndex, int windowEndIndex)
{
    EqeWindowPeak peak;
    // Clamps the window to valid indexes; a reversed window such as the default end of -1 skips
    // the loop and leaves counts 0 and index -1. The strict > keeps the first of equal maxima:
    // counts {0,5,9,9} over window 1..3 give counts 9 at index 2.
    const int first = std::max(windowStartIndex, 0);
    const int last = std::min<qsizetype>(windowEndIndex, counts.size() - 1);
    for (int i = first; i <= last; ++i) {
        if (counts.at(i) > peak.counts) {
            peak.counts = counts.at(i);
            peak.index = i;
        }
    }
    return peak;
}

EqeGatedMetrics gateEqeMetricsByPeak(const LedMetricsResult &m, double chromaticityX, double chromaticityY,
                                     double dominantWavelength, double peakCounts, double thresholdCounts)
{
    EqeGatedMetrics g;
    // Copies every LedMetricsResult field into the base part, so the current density, flags and
    // errors pass through even when the gate below zeroes the rest.
    static_cast<LedMetricsResult &>(g) = m;
    g.chromaticityX = chromaticityX;
    g.chromaticityY = chromaticityY;
    g.dominantWavelength = dominantWavelength;
    // A NaN threshold compares false and never gates.
    if (thresholdCounts > 0 && peakCounts < thresholdCounts) {
        // The comparison is strict: with threshold 100, a peak of 80 is zeroed but a peak of
        // exactly 100 is not.
        g.radiantFlux = 0;
        g.photonFlux = 0;
        g.eqePercent = 0;
        g.luminousFlux = 0;
        g.luminance = 0;
        g.currentEfficiency = 0;
        g.radiantExitance = 0;
        g.radiance = 0;
        g.chromaticityX = 0;
        g.chromaticityY = 0;
        g.dominantWavelength = 0;
        g.zeroedForLowPeak = true;
    }
    return g;
}

EqePointEvaluation evaluateEqePoint(const EqePointInput &in)
{
    EqePointEvaluation out;
    // The metrics are computed on the corrected spectrum, which is empty when the factor was
    // refused, and the error string is kept for EqeEvaluationWarnings.
    const OpticalCorrectionResult corrected = applyOpticalCorrection(in.opticalPower, in.opticalCorrectionFactor);
    out.correctedPowerSpectrum = corrected.corrected;
    out.correctionError = corrected.error;

    LedMetricsInput metricsInput;
    metricsInput.wavelengthsNm = in.wavelengths;
    metricsInput.spectralPower = out.correctedPowerSpectrum;
    metricsInput.luminousEfficiency = in.luminousEfficiency;
    metricsInput.startIndex = in.windowStartIndex;
    metricsInput.endIndex = in.windowEndIndex;
    metricsInput.emittingArea = in.emittingAreaMm2;
    metricsInput.dutCurrent = in.currentmA;
    const LedMetricsResult metrics = computeLedMetrics(metricsInput);

    // The peak comes from the dark-corrected counts, not the power spectrum, but uses the same
    // window indexes as the metrics.
    const EqeWindowPeak peak = findEqeWindowPeak(in.darkCorrectedCounts, in.windowStartIndex, in.windowEndIndex);
    out.peakCounts = peak.counts;
    double peakWavelength = std::numeric_limits<double>::quiet_NaN();
    // The counts and the wavelength table may differ in length, so the peak's index is
    // bounds-checked before it is looked up.
    if (peak.index >= 0 && peak.index < in.wavelengths.size())
        peakWavelength = in.wavelengths.at(peak.index);

    out.metrics = gateEqeMetricsByPeak(metrics, in.chromaticityX, in.chromaticityY, in.dominantWavelength,
                                       out.peakCounts, in.peakThresholdCounts);
    // Reports 0 rather than NaN when the point was gated or no peak pixel exists, so the row cell
    // shows a number.
    out.peakWavelengthNm = out.metrics.zeroedForLowPeak || !std::isfinite(peakWavelength) ? 0.0 : peakWavelength;

    // Zeros of the wavelength table's length keep the plotted step curve and its file column
    // aligned with the wavelength axis.
    if (out.correctedPowerSpectrum.size() != in.wavelengths.size() || out.metrics.zeroedForLowPeak)
        out.stepSpectrum = QList<double>(in.wavelengths.size(), 0.0);
    else
        out.stepSpectrum = out.correctedPowerSpectrum;
    return out;
}

EqePointFigures eqePointFigures(const EqePointEvaluation &e)
{
    EqePointFigures f;
    f.currentDensity = e.metrics.currentDensity;
    f.radiantFlux = e.metrics.radiantFlux;
    f.peakCounts = e.peakCounts;
    f.peakWavelengthNm = e.peakWavelengthNm;
    f.luminance = e.metrics.luminance;
    f.radiance = e.metrics.radiance;
    f.eqePercent = e.metrics.eqePercent;
    f.currentEfficiency = e.metrics.currentEfficiency;
    f.chromaticityX = e.metrics.chromaticityX;
    f.chromaticityY = e.metrics.chromaticityY;
    return f;
}

// Each kind is latched: the first failing evaluation produces a line, later failures stay silent,
// and a clean evaluation clears the latch. With correction errors on points 1, 2 and 4, lines come
// at 1 and 4 only.
QStringList EqeEvaluationWarnings::take(const EqePointEvaluation &e)
{
    QStringList lines;
    if (e.correctionError.isEmpty()) {
        m_correctionLatched = false;
    } else if (!m_correctionLatched) {
        m_correctionLatched = true;
        lines << QStringLiteral("EQE optical correction: %1").arg(e.correctionError);
    }
    if (e.metrics.errors.isEmpty()) {
        m_qualityLatched = false;
    } else if (!m_qualityLatched) {
        m_qualityLatched = true;
        // The flags are printed as eight hex digits, and the error text follows the colon
        // directly.
        lines << QString::asprintf("EQE calculation quality=0x%08x: ", static_cast<unsigned>(e.metrics.flags))
                + e.metrics.errors;
    }
    return lines;
}

// Clearing both latches lets the first failure of a new run be reported even if the previous run
// ended while failing.
void EqeEvaluationWarnings::reset()
{
    m_correctionLatched = false;
    m_qualityLatched = false;
}

// Logged at 0 ms, a call at 5000 returns false and one at 10000 returns true, since the difference
// is no longer below kIntervalMs. A frame-trace call always logs and also restarts the interval.
bool EqeLowPeakLogLimiter::shouldLog(qint64 nowMs, bool frameTrace)
{
    if (!frameTrace && m_logged && nowMs - m_lastMs < kIntervalMs)
        return false;
    m_logged = true;
    m_lastMs = nowMs;
    return true;
}

QString eqeLowPeakLine(double peakCounts, double thresholdCounts)
{
    return QStringLiteral("[EQE_LOW_PEAK_ZERO] peak_counts=%1 threshold_counts=%2")
        .arg(QString::number(peakCounts, 'f', 3), QString::number(thresholdCounts, 'f', 3));
}

EqeResultRow makeEqeResultRow(int row, const QDateTime &time, const EqeSetpoint &setpoint, double voltageV,
                              double currentmA, const EqePointFigures &f)
{
    const auto g15 = [](double v) { return QString::number(v, 'g', 15); };
    EqeResultRow r;
    // Sixteen cells in the table's column order. The row index is shown 1-based, and the two
    // chromaticity values share one cell with three decimals each.
    r.cells = {
        QString::number(row + 1),
        time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QString(),
        setpoint.sourceModeText,
        std::isfinite(setpoint.value) ? QString::number(setpoint.value, 'g', 12) : QString(),
        setpoint.unit,
        QString::number(voltageV, 'f', 6),
        QString::number(currentmA, 'f', 9),
        QString::number(f.currentDensity, 'f', 9),
        g15(f.radiantFlux),
        g15(f.peakCounts),
        g15(f.peakWavelengthNm),
        g15(f.luminance),
        g15(f.radiance),
        g15(f.eqePercent),
        g15(f.currentEfficiency),
        QStringLiteral("%1, %2").arg(QString::number(f.chromaticityX, 'f', 3),
                                     QString::number(f.chromaticityY, 'f', 3)),
    };
    return r;
}

QString eqeStepName(double setpoint)
{
    // With two decimals, setpoints 1.001 and 1.004 both give "1.00", so their names can coincide.
    return QString::number(setpoint, 'f', 2);
}

QColor eqeCurveColor(int index)
{
    static const QList<QColor> palette = {
        QColor(QStringLiteral("#365D8D")), QColor(QStringLiteral("#1F6B5E")), QColor(QStringLiteral("#7B1FA2")),
        QColor(QStringLiteral("#A33A2B")), QColor(QStringLiteral("#8A5A00")), QColor(QStringLiteral("#006B8F")),
        QColor(QStringLiteral("#6B4C9A")), QColor(QStringLiteral("#2F6F3E")), QColor(QStringLiteral("#9A3F68")),
        QColor(QStringLiteral("#4B5F73")),
    };
    // In C++, % keeps the sign of a negative index: -3 % 10 is -3, which is shifted to 7.
    const int i = index % 10;
    return palette.at(i < 0 ? i + 10 : i);
}

double eqeIntegrationTimeForSetpoint(const QList<EqeIntegrationRange> &ranges, double setpoint, double baseMs)
{
    // The first range holding the setpoint wins, with both bounds inclusive. With [0,5] at 20 ms
    // and [5,10] at 50 ms, setpoint 5 gets 20 ms; a range time of 0 or less falls back to the base
    // time.
    for (const EqeIntegrationRange &r : ranges) {
        if (r.start <= setpoint && setpoint <= r.end)
            return r.integrationTimeMs > 0 ? r.integrationTimeMs : baseMs;
    }
    return baseMs;
}

bool eqeSameIntegrationTime(double a, double b)
{
    // Adding 1 makes times near zero compare almost absolutely. For 10 and 10.000000000001, x is
    // 11 and the difference times 1e12 is about 1, which is at most 11, so they count as equal.
    const double x = a + 1.0;
    const double y = b + 1.0;
    return std::abs(x - y) * 1e12 <= std::min(std::abs(x), std::abs(y));
}

QList<double> eqeStepIntegrationTimes(const QList<EqeIntegrationRange> &ranges, const QList<double> &setpoints,
                                      double baseMs)
{
    QList<double> times;
    for (double setpoint : setpoints) {
        const double t = eqeIntegrationTimeForSetpoint(ranges, setpoint, baseMs);
        // A linear search over the times found so far keeps each distinct time once, in first-use
        // order.
        if (std::none_of(times.cbegin(), times.cend(), [t](double known) { return eqeSameIntegrationTime(known, t); }))
            times << t;
    }
    return times;
}

EqeFrameDark eqeCorrectFrameDark(SpectrumCommon::device_info &frame, const QList<EqeIntegrationDark> &darks)
{
    // A frame without spectrum data has nothing to correct, so it is reported as using its own
    // dark.
    const qsizetype n = frame.spectrum_data.size();
    if (n == 0)
        return EqeFrameDark::FrameOwn;
    // The frame's own dark is used when it matches the spectrum length and was taken at the
    // frame's integration time.
    if (frame.dark_data.size() == n && eqeSameIntegrationTime(frame.dark_integration_time, frame.integration_time))
        return EqeFrameDark::FrameOwn;
    // Takes the first stored dark with the frame's length and integration time.
    const auto own = std::find_if(darks.cbegin(), darks.cend(), [&frame, n](const EqeIntegrationDark &dark) {
        return dark.counts.size() == n && eqeSameIntegrationTime(dark.integrationTimeMs, frame.integration_time);
    });
    if (own == darks.cend())
        return EqeFrameDark::Missing;
    // The reprocessed copy differs from the frame only in its dark data and dark integration time.
    SpectrumCommon::device_info input = frame;
    input.dark_data = own->counts;
    input.dark_integration_time = own->integrationTimeMs;
    // The worker answers on the caller's thread when called directly.
    SpectrumWorker worker;
    SpectrumCommon::device_info processed;
    // The lambda writes into the local result by reference; the connection ends when the worker
    // goes out of scope at return.
    QObject::connect(&worker, &SpectrumWorker::retDataprocess,
                     [&processed](SpectrumCommon::device_info out) { processed = std::move(out); });
    worker.onReqDataProcess(input);
    // Restores the frame's own process_time over whatever the reprocessing produced.
    processed.process_time = frame.process_time;
    frame = std::move(processed);
    return EqeFrameDark::Replaced;
}

EqeWavelengthWindow checkEqeWavelengthWindow(const QString &startText, const QString &endText,
                                             const QList<double> &wavelengths)
{
    EqeWavelengthWindow w;
    bool okStart = false;
    bool okEnd = false;
    const double start = startText.toDouble(&okStart);
    const double end = endText.toDouble(&okEnd);
    if (!okStart || !okEnd || !std::isfinite(start) || !std::isfinite(end)) {
        w.error = QStringLiteral("Invalid wavelength input");
    } else if (start >= end) {
        w.error = QStringLiteral("Start wavelength must be less than end wavelength");
    } else if (!wavelengths.isEmpty() && wavelengths.first() > start) {
        w.error = QStringLiteral("Start wavelength is below the spectrum range");
    } else if (!wavelengths.isEmpty() && end > wavelengths.last()) {
        w.error = QStringLiteral("End wavelength is above the spectrum range");
    } else {
        w.valid = true;
        w.startNm = start;
        w.endNm = end;
    }
    return w;
}

EqeWindowIndexes eqeWindowIndexes(const QList<double> &wavelengths, double startNm, double endNm)
{
    const int n = static_cast<int>(wavelengths.size());
    // Both ends are mapped independently, so the window's start and end indexes come from the same
    // table size.
    return {nearestWavelengthIndex(wavelengths.constData(), n, startNm),
            nearestWavelengthIndex(wavelengths.constData(), n, endNm)};
}

void rescalePlotAxes(QCustomPlot *plot, bool rescaleX, bool rescaleY)
{
    if (!plot)
        return;
    // Gathers keys and values from every graph so a single range covers all curves.
    QList<double> keys;
    QList<double> values;
    for (int g = 0; g < plot->graphCount(); ++g) {
        const QSharedPointer<QCPGraphDataContainer> data = plot->graph(g)->data();
        for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
            keys << it->key;
            values << it->value;
        }
    }
    bool changed = false;
    if (rescaleX) {
        // The margin is 0.01 for x and 0.1 for y. When the range is invalid, the axis keeps its
        // current range.
        const AxisRange range = computeAxisRange(keys, 0.01, 0, 0);
        if (range.valid) {
            plot->xAxis->setRange(range.lower, range.upper);
            changed = true;
        }
    }
    if (rescaleY) {
        const AxisRange range = computeAxisRange(values, 0.1, 0, 0);
        if (range.valid) {
            plot->yAxis->setRange(range.lower, range.upper);
            changed = true;
        }
    }
    // Replots only when an axis range was actually set.
    if (changed)
        plot->replot(QCustomPlot::rpRefreshHint);
}

void rescaleYToVisibleKeys(QCustomPlot *plot)
{
    if (!plot)
        return;
    const QCPRange x = plot->xAxis->range();
    QList<double> values;
    for (int g = 0; g < plot->graphCount(); ++g) {
        const QSharedPointer<QCPGraphDataContainer> data = plot->graph(g)->data();
        for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
            // Only points whose key lies inside the current x range, bounds included, decide the y
            // range.
            if (it->key >= x.lower && it->key <= x.upper)
                values << it->value;
        }
    }
    const AxisRange range = computeAxisRange(values, 0.1, 0, 0);
    if (range.valid) {
        plot->yAxis->setRange(range.lower, range.upper);
        plot->replot(QCustomPlot::rpRefreshHint);
    }
}
