#pragma once

#include "common/SpectrumCommon.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <limits>

// One record per monitor and measurement tick.
struct LifeSample {
    double time = 0;      // s since the epoch, with fraction
    double voltage = 0;   // V
    double current = 0;   // A
    double luminance = 0; // cd/m2
    double power = 0;     // uW (radiant flux)
    double peak = 0;      // counts: the largest rounded scope count in the window
    double radiance = 0;  // W/(sr m2)
    double eqe = 0;       // %
};

// One watched wavelength window and its samples. The plot items of a
// monitor belong to the page's plots, not to this record.
struct LifeMonitor {
    QString name;
    QString label;        // "450.00~650.00"
    int startIndex = 0;
    int endIndex = 0;
    double area = 0;      // mm2, when the monitor was prepared
    double firstLuminance = 0;
    double firstPower = 0;
    double firstPeak = 0;
    double firstEqe = 0;
    QList<LifeSample> samples;
    LifeSample latest;    // figures of the last evaluated frame
};

using LifeMonitorMap = QMap<QString, LifeMonitor>;

inline const QString kLifeMonitorName = QStringLiteral("life-monitor");

// The five plotted quantities.
enum LifeQuantity { LifePeak = 0, LifeCurrent = 1, LifeLuminance = 2, LifePower = 3, LifeEqe = 4 };

// The stop metric (index of "监测对象").
enum LifeMetric { MetricLuminance = 0, MetricPower = 1, MetricEqe = 2, MetricPeak = 3 };

// Largest value in the clamped window [startIndex, endIndex], never below 0;
// NaN is passed over and a non-finite maximum gives 0.
double peakInWindow(int startIndex, int endIndex, const QList<double> &values);
// Half away from zero; a value that is not finite gives 0.
qint64 roundHalfAwayFromZero(double x);
int lifeValueDecimals(int quantity);
// 20 x 10^-decimals: the smallest span of an auto-scaled value axis.
double lifeValueTolerance(int quantity);

// The stop target: 70 for index 0 (or anything unknown but 1 and 2), 50 for
// index 1, the custom value for index 2.
double lifeTargetPercent(int targetIndex, double customPercent);
// "T70", "T85.5".
QString lifeTargetText(double percent);
QString lifeMetricName(int metric);
double lifeMetricValue(const LifeSample &sample, int metric);

// What the operator is told when a run starts without a dark spectrum.
QString lifeDarkMissingText();
// "%1 %2 无法计算（非数值），..." for a monitor whose stop metric is not a
// number (the run cannot end on its rule), and "%1 %2 已恢复计算，..." when
// it is one again.
QString lifeMetricNotANumberText(const QString &label, int metric, double percent);
QString lifeMetricNumberAgainText(const QString &label, int metric, double percent);

// The window of a monitor from two wavelengths over an ascending table.
struct LifeWindow {
    bool ok = false;
    QString error;        // the operator text when not ok
    int startIndex = 0;
    int endIndex = 0;
    QString label;
};
LifeWindow lifeWindowFor(const QList<double> &wavelengths, double startNm, double endNm);

// Evaluates frames for the monitors: optical correction, the figures of
// each monitor's window and the peak of the frame's rounded counts. The two
// warnings are written once per unbroken series of failing frames.
class LifeFrameEvaluator
{
public:
    struct Result {
        QList<double> scopeCounts;    // raw counts, rounded (the snapshots and the peak)
        QList<double> powerData;      // corrected optical power (empty when refused)
        QString correctionWarning;    // the warning written for this frame, if any
        QString qualityWarning;
    };
    Result evaluate(const SpectrumCommon::device_info &frame, double correctionFactor, double areaMm2,
                    double currentA, bool running, LifeMonitorMap &monitors);

private:
    bool m_correctionWarned = false;
    bool m_qualityWarned = false;
};

// Appends one sample per monitor from its latest figures; the first values
// above 0 become the run's first values. Returns the key of the sample (the
// first monitor's sample count before it).
int appendLifeSample(LifeMonitorMap &monitors, double timeSeconds, double voltage, double current);

// The stop test over the samples after the baseline.
struct LifeStopCheck {
    bool met = false;
    QString message;  // "%1 %2 已降至 %3"
};
LifeStopCheck checkLifeStop(const LifeMonitorMap &monitors, int baselineIndex, int metric, double percent);

// "1:05:09", "1:05", "0:05".
QString formatDuration(qint64 seconds);

// Item names and values of the report table (16 rows).
QStringList lifeReportItemNames(int metric);
QStringList lifeReportValues(const LifeMonitorMap &monitors, int baselineIndex, int metric, double percent);

// The run's first and last sample index after the baseline: F and n - 1.
int lifeFirstRow(const LifeMonitor &monitor, int baselineIndex);
