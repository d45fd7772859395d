/*
 * Computes the figures of an LED lifetime run and turns them into samples, a stop decision and a
 * report. LifeFrameEvaluator::evaluate writes each monitor's `latest` from one corrected frame.
 * appendLifeSample then copies `latest` into every monitor's sample list and records the first
 * positive values. checkLifeStop compares the last sample against those first values, and
 * lifeReportValues summarises the first monitor from the baseline row to its last sample. The
 * evaluator keeps two flags so that each warning is returned once per unbroken series of failing
 * frames.
 */
#include "lifetest/LifeTestModel.h"

#include "processing/SpectralFormulas.h"
#include "processing/SpectrumMath.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

// Both indices are clamped into [0, size - 1], so with 10 values a window of -3..100 scans 0..9.
// Starting the maximum at 0 keeps the result at 0 or above even when every value is negative.
double peakInWindow(int startIndex, int endIndex, const QList<double> &values)
{
    if (values.isEmpty())
        return 0;
    const int last = int(values.size()) - 1;
    const int hi = std::clamp(endIndex, 0, last);
    const int lo = std::clamp(startIndex, 0, last);
    // A reversed window, such as start 7 and end 2, scans nothing.
    if (hi < lo)
        return 0;
    double m = 0;
    for (int i = lo; i <= hi; ++i) {
        const double v = values[i];
        if (v > m)   // NaN never compares greater
            m = v;
    }
    // An infinite maximum is reported as 0 rather than passed on.
    if (!std::isfinite(m) || m < 0)
        return 0;
    return m;
}

qint64 roundHalfAwayFromZero(double x)
{
    if (!std::isfinite(x))
        return 0;
    // Beyond the range of qint64 the value has no integer form to keep.
    if (std::fabs(x) >= 9.2e18)
        return 0;
    // The cast truncates toward zero, so shifting by 0.5 first rounds halves outward: 2.5 gives 3,
    // -2.5 gives -3, and 2.4 gives 2.
    return x >= 0 ? qint64(x + 0.5) : qint64(x - 0.5);
}

int lifeValueDecimals(int quantity)
{
    switch (quantity) {
    case LifeCurrent:
        return 3;
    case LifeLuminance:
    case LifePower:
        return 1;
    case LifeEqe:
        return 2;
    // Peak and any unknown quantity are shown as whole counts.
    default:
        return 0;
    }
}

double lifeValueTolerance(int quantity)
{
    // Current with 3 decimals gives 20 x 0.001 = 0.02, luminance 2, and peak 20.
    return 20.0 * std::pow(10.0, -lifeValueDecimals(quantity));
}

double lifeTargetPercent(int targetIndex, double customPercent)
{
    if (targetIndex == 1)
        return 50;
    if (targetIndex == 2)
        return customPercent;
    return 70;
}

QString lifeTargetText(double percent)
{
    const double rounded = std::round(percent);
    // The relative tolerance lets a value a few ulps off a whole number still print without a
    // decimal, so 70.0 gives "T70" and 85.5 gives "T85.5".
    if (std::fabs(percent - rounded) <= 1e-12 * std::max(1.0, std::fabs(percent)))
        return QStringLiteral("T%1").arg(qint64(rounded));
    return QStringLiteral("T%1").arg(percent, 0, 'f', 1);
}

QString lifeMetricName(int metric)
{
    switch (metric) {
    case MetricPower:
        return QStringLiteral("总功率");
    case MetricEqe:
        return QStringLiteral("EQE");
    case MetricPeak:
        return QStringLiteral("峰值强度");
    default:
        return QStringLiteral("亮度");
    }
}

double lifeMetricValue(const LifeSample &sample, int metric)
{
    switch (metric) {
    case MetricPower:
        return sample.power;
    case MetricEqe:
        return sample.eqe;
    case MetricPeak:
        return sample.peak;
    // The default covers luminance and any unknown metric, the same as lifeMetricName's default.
    default:
        return sample.luminance;
    }
}

QString lifeDarkMissingText()
{
    return QStringLiteral("尚未采集暗背景：寿命测量的亮度、总功率、辐亮度和 EQE 将无法计算，"
                          "以它们为监测对象的测量不会自动结束");
}

QString lifeMetricNotANumberText(const QString &label, int metric, double percent)
{
    return QStringLiteral("%1 %2 无法计算（非数值），寿命测量不会按 %3 自动结束；请检查暗背景是否已采集，或手动停止测量")
        .arg(label, lifeMetricName(metric), lifeTargetText(percent));
}

QString lifeMetricNumberAgainText(const QString &label, int metric, double percent)
{
    return QStringLiteral("%1 %2 已恢复计算，寿命测量可按 %3 自动结束")
        .arg(label, lifeMetricName(metric), lifeTargetText(percent));
}

LifeWindow lifeWindowFor(const QList<double> &wavelengths, double startNm, double endNm)
{
    LifeWindow w;
    if (wavelengths.isEmpty()) {
        w.error = QStringLiteral("未发现波长数据");
        return w;
    }
    // The wavelengths must ascend, because only the first and last entries bound the range.
    // Written as a negation, any NaN bound also fails.
    if (!(startNm >= wavelengths.first() && endNm <= wavelengths.last() && startNm < endNm)) {
        w.error = QStringLiteral("波长范围错误,请重新输入");
        return w;
    }
    const int count = int(wavelengths.size());
    w.startIndex = nearestWavelengthIndex(wavelengths.constData(), count, startNm);
    w.endIndex = nearestWavelengthIndex(wavelengths.constData(), count, endNm);
    // The label shows the table wavelengths at the chosen indices, not the typed ones, with two
    // decimals each.
    w.label = QString::number(wavelengths[w.startIndex], 'f', 2) + QLatin1Char('~')
              + QString::number(wavelengths[w.endIndex], 'f', 2);
    w.ok = true;
    return w;
}

namespace {

// Non-finite counts become 0 through roundHalfAwayFromZero.
QList<double> roundedCounts(const QList<double> &values)
{
    QList<double> out;
    out.reserve(values.size());
    for (double v : values)
        out.append(double(roundHalfAwayFromZero(v)));
    return out;
}

} // namespace

LifeFrameEvaluator::Result LifeFrameEvaluator::evaluate(const SpectrumCommon::device_info &frame,
                                                        double correctionFactor, double areaMm2,
                                                        double currentA, bool running,
                                                        LifeMonitorMap &monitors)
{
    Result r;
    // The correction is done once per frame, and its corrected array is shared by every monitor.
    const OpticalCorrectionResult correction = applyOpticalCorrection(frame.power_data, correctionFactor);
    // Outside a run the flag is cleared, so the first failing frame of the next run warns again.
    if (running) {
        if (correction.error.isEmpty()) {
            m_correctionWarned = false;
        } else if (!m_correctionWarned) {
            m_correctionWarned = true;
            r.correctionWarning = QStringLiteral("LED lifetime optical correction: %1").arg(correction.error);
        }
    } else {
        m_correctionWarned = false;
    }
    // The peak is read from the frame's own counts, as the snapshots keep
    // them: it needs no dark of the same length, so the "峰值强度" stop works
    // whatever dark is loaded.
    r.scopeCounts = roundedCounts(frame.scope_data);

    // The quality flag is cleared only after a frame in which no monitor reported errors.
    bool anyError = false;
    for (auto it = monitors.begin(); it != monitors.end(); ++it) {
        LedMetricsInput in;
        in.wavelengthsNm = frame.wavelengths;
        in.spectralPower = correction.corrected;
        in.luminousEfficiency = frame.luminous_efficiency;
        in.startIndex = it->startIndex;
        in.endIndex = it->endIndex;
        in.emittingArea = areaMm2;
        // The current is passed to computeLedMetrics multiplied by 1000.
        in.dutCurrent = currentA * 1000.0;
        const LedMetricsResult m = computeLedMetrics(in);
        it->latest.luminance = m.luminance;
        it->latest.power = m.radiantFlux;
        // The peak comes from the rounded raw counts, not from the corrected power.
        it->latest.peak = peakInWindow(it->startIndex, it->endIndex, r.scopeCounts);
        it->latest.radiance = m.radiance;
        it->latest.eqe = m.eqePercent;
        if (!m.errors.isEmpty()) {
            anyError = true;
            // Within one series only the first failing monitor's message is returned; later
            // monitors add nothing.
            if (!m_qualityWarned) {
                m_qualityWarned = true;
                r.qualityWarning = QStringLiteral("LED lifetime calculation quality=0x%1: %2")
                                       .arg(uint(m.flags), 8, 16, QLatin1Char('0'))
                                       .arg(m.errors);
            }
        }
    }
    if (!anyError)
        m_qualityWarned = false;
    r.powerData = correction.corrected;
    return r;
}

// With an empty map nothing is appended and -1 is returned. Otherwise the key is the index the new
// sample takes in the first monitor, so 5 earlier samples give key 5.
int appendLifeSample(LifeMonitorMap &monitors, double timeSeconds, double voltage, double current)
{
    if (monitors.isEmpty())
        return -1;
    const int key = int(monitors.first().samples.size());
    for (auto it = monitors.begin(); it != monitors.end(); ++it) {
        LifeSample s = it->latest;
        s.time = timeSeconds;
        s.voltage = voltage;
        s.current = current;
        auto takeFirst = [](double &first, double value) {
            // Zero, negative and NaN all count as unset. The first positive value is kept, and
            // later samples never replace it.
            if (!(first > 0) && value > 0)
                first = value;
        };
        takeFirst(it->firstLuminance, s.luminance);
        takeFirst(it->firstPower, s.power);
        takeFirst(it->firstPeak, s.peak);
        takeFirst(it->firstEqe, s.eqe);
        it->samples.append(s);
    }
    return key;
}

namespace {

double firstValueOf(const LifeMonitor &m, int metric)
{
    switch (metric) {
    case MetricPower:
        return m.firstPower;
    case MetricEqe:
        return m.firstEqe;
    case MetricPeak:
        return m.firstPeak;
    default:
        return m.firstLuminance;
    }
}

QString localSecondText(double time, const QString &format)
{
    // The fraction of a second is floored away, and the local time zone is used.
    return QDateTime::fromSecsSinceEpoch(qint64(std::floor(time))).toString(format);
}

} // namespace

LifeStopCheck checkLifeStop(const LifeMonitorMap &monitors, int baselineIndex, int metric, double percent)
{
    LifeStopCheck check;
    for (const LifeMonitor &m : monitors) {
        // A monitor is tested only once it holds at least one sample beyond the baseline index.
        if (m.samples.size() <= std::max(baselineIndex, 0))
            continue;
        const double first = firstValueOf(m, metric);
        const double latest = lifeMetricValue(m.samples.last(), metric);
        // With a first value of 1000 and percent 70, the test is met when the latest value is 700
        // or less. A first value of 0 or less, or a NaN latest value, never meets it. The first
        // monitor that meets it in map order supplies the message.
        if (first > 0 && latest <= percent / 100.0 * first) {
            check.met = true;
            check.message = QStringLiteral("%1 %2 已降至 %3").arg(m.label, lifeMetricName(metric), lifeTargetText(percent));
            return check;
        }
    }
    return check;
}

QString formatDuration(qint64 seconds)
{
    // 3909 s gives 1, 5 and 9, shown as "1:05:09"; 65 s gives "1:05"; a negative input is shown as
    // "0:00".
    const qint64 s = std::max<qint64>(0, seconds);
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 sec = s % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(sec, 2, 10, QLatin1Char('0'));
}

QStringList lifeReportItemNames(int metric)
{
    const QString name = lifeMetricName(metric);
    // These 16 names line up one for one with the values of lifeReportValues.
    return {QStringLiteral("判断依据"), QStringLiteral("目标"),     QStringLiteral("总时长"),
            QStringLiteral("测量次数"), QStringLiteral("开始时间"), QStringLiteral("结束时间"),
            QStringLiteral("初始电压"), QStringLiteral("结束电压"), QStringLiteral("电压下降"),
            QStringLiteral("初始电流"), QStringLiteral("结束电流"), QStringLiteral("电流下降"),
            QStringLiteral("监测范围"), QStringLiteral("初始") + name, QStringLiteral("结束") + name,
            QStringLiteral("剩余比例")};
}

int lifeFirstRow(const LifeMonitor &monitor, int baselineIndex)
{
    const int n = int(monitor.samples.size());
    // The baseline is clamped to [0, n - 1]; an empty monitor gives 0.
    return std::max(0, std::min(n - 1, baselineIndex));
}

QStringList lifeReportValues(const LifeMonitorMap &monitors, int baselineIndex, int metric, double percent)
{
    if (monitors.isEmpty() || monitors.first().samples.isEmpty())
        return {};
    // Only the first monitor in key order is reported.
    const LifeMonitor &mon = monitors.first();
    const int n = int(mon.samples.size());
    const int f = lifeFirstRow(mon, baselineIndex);
    const LifeSample &first = mon.samples[f];
    const LifeSample &last = mon.samples[n - 1];
    qint64 d = roundHalfAwayFromZero(last.time - first.time);
    // Spans under one second are reported as 0, although 0.6 s would round to 1.
    if (last.time - first.time < 1)
        d = 0;
    const double m0 = lifeMetricValue(first, metric);
    const double m1 = lifeMetricValue(last, metric);
    // A start value of 200 and an end value of 150 give 75.00%. A start value within 1e-12 of zero
    // gives 0 instead of a division.
    const double remaining = std::fabs(m0) <= 1e-12 ? 0.0 : m1 / m0 * 100.0;
    const QString timeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    auto volts = [](double v) { return QStringLiteral("%1 V").arg(v, 0, 'f', 6); };
    // Currents are multiplied by 1000 and shown with six decimals.
    auto milliamps = [](double a) { return QStringLiteral("%1 mA").arg(a * 1000.0, 0, 'f', 6); };
    // The count n - f covers the baseline row through the last one, so 10 samples with baseline 2
    // give 8.
    return {lifeMetricName(metric),
            lifeTargetText(percent),
            QStringLiteral("%1 (%2 s)").arg(formatDuration(d)).arg(d),
            QString::number(n - f),
            localSecondText(first.time, timeFormat),
            localSecondText(last.time, timeFormat),
            volts(first.voltage),
            volts(last.voltage),
            volts(first.voltage - last.voltage),
            milliamps(first.current),
            milliamps(last.current),
            milliamps(first.current - last.current),
            mon.label,
            QString::number(m0, 'g', 8),
            QString::number(m1, 'g', 8),
            QStringLiteral("%1%").arg(remaining, 0, 'f', 2)};
}
