/*
 * Builds the EQE peak diagnostics: the CSV line of each point, the trace file (written whole or
 * appended line by line) and the comparison report. The report is built in three steps.
 * eqePeakComparisonBytes splits the points by kind, sortEqeFixedPoints orders the fixed points
 * once, and matchEqeFixedPoint finds each scan point's counterpart, to which the row adds the
 * delta, error percentage and ratio. The number helpers turn non-finite values into empty fields.
 * Whole-file writes go through writeFileAtomically with each file's own error texts, while
 * appending needs a trace file that already exists.
 */
#include "eqe/EqeDiagnostics.h"

#include "app/AppPaths.h"
#include "eqe/EqeFileIo.h"
#include "eqe/EqeRunFiles.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Seventeen columns, in the same order as the fields of eqePeakTraceLine. Appended lines are read
// against this header, which is written once when the session begins.
const QString kTraceHeader = QStringLiteral(
    "schema_version,session_id,kind,mode,source_mode,setpoint,setpoint_unit,step_index,timestamp,dut_voltage_V,"
    "dut_current_mA,peak_intensity,peak_wavelength_nm,optical_power_uW,spectrum_sequence,spectrum_acquire_ms,"
    "spectrum_total_ms");

// Twenty-six columns, matched field by field by the list built in eqePeakComparisonBytes. A column
// added here needs its field added there in the same place.
const QString kCompareHeader = QStringLiteral(
    "schema_version,session_id,scan_step_index,scan_timestamp,scan_mode,source_mode,setpoint,setpoint_unit,"
    "scan_dut_voltage_V,scan_current_mA,scan_peak_intensity,scan_peak_wavelength_nm,fixed_match_method,"
    "fixed_step_index,fixed_timestamp,fixed_dut_voltage_V_at_same_current,fixed_current_mA_at_same_current,"
    "fixed_current_delta_mA,fixed_peak_intensity_at_same_current,fixed_peak_wavelength_nm_at_same_current,"
    "intensity_delta,intensity_error_percent,scan_to_fixed_ratio,scan_spectrum_sequence,scan_spectrum_acquire_ms,"
    "scan_spectrum_total_ms");

// Shortest form with at most `digits` significant digits; empty when the
// value is not finite.
QString sig(double value, int digits)
{
    return std::isfinite(value) ? QString::number(value, 'g', digits) : QString();
}

// Fixed notation; empty when the value is not finite.
QString fixed(double value, int decimals)
{
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QString();
}

// A wavelength keeps its value to the picometre (3 decimals).
QString wavelength(double nm)
{
    return fixed(nm, 3);
}

QString isoTime(const QDateTime &time)
{
    // An invalid time gives an empty field. Any other time goes through csvEscape like the other
    // text fields.
    return csvEscape(time.isValid() ? time.toString(Qt::ISODateWithMs) : QString());
}

const EqeAtomicWriteTexts kTraceWriteTexts = {
    QStringLiteral("Unable to open peak trace for writing."),
    QStringLiteral("Writing peak trace failed."),
    QStringLiteral("Committing peak trace failed."),
};

const EqeAtomicWriteTexts kCompareWriteTexts = {
    QStringLiteral("Unable to open peak comparison report for writing."),
    QStringLiteral("Writing peak comparison report failed."),
    QStringLiteral("Committing peak comparison report failed."),
};

} // namespace

QString eqeDiagnosticKind(const QString &phase)
{
    // For example, "Scan_Reverse" gives "scan", while any other phase, including an empty one,
    // gives "fixed".
    return phase.startsWith(QLatin1String("scan"), Qt::CaseInsensitive) ? QStringLiteral("scan")
                                                                          : QStringLiteral("fixed");
}

qint64 eqeFrameSpanMs(qint64 first, qint64 second)
{
    // A first time of 0 counts as missing and gives -1. A pair of 100 and 140 gives 40, and a
    // second time earlier than the first gives -1.
    return first >= 1 && second >= first ? second - first : -1;
}

EqeFramePeak eqeFramePeak(const QList<double> &wavelengths, const QList<double> &counts, double thresholdCounts)
{
    EqeFramePeak peak;
    if (wavelengths.isEmpty() || wavelengths.size() != counts.size())
        return peak;
    // The index moves only on a strictly larger count, so the first pixel holding the maximum
    // wins.
    qsizetype at = 0;
    for (qsizetype i = 1; i < counts.size(); ++i) {
        if (counts.at(i) > counts.at(at))
            at = i;
    }
    peak.intensity = counts.at(at);
    // The wavelength is kept unless the threshold is positive and above the peak. For example, a
    // threshold of 500 with a peak of 300 leaves the wavelength at 0, and a threshold of 0 or NaN
    // always keeps it.
    if (!(thresholdCounts > 0 && thresholdCounts > peak.intensity))
        peak.wavelengthNm = wavelengths.at(at);
    return peak;
}

QString eqeSpectrumFrameLine(const SpectrumCommon::device_info &frame, const EqeFramePeak &peak)
{
    return QStringLiteral("[SPECTRUM_FRAME] app=EQE seq=%1 mode=%2 peak_intensity=%3 peak_wavelength_nm=%4 points=%5 "
                          "spec_acq_ms=%6 spec_total_ms=%7")
        .arg(frame.request_id)
        .arg(int(frame.measure_mode))
        .arg(QString::number(peak.intensity, 'f', 0), QString::number(peak.wavelengthNm, 'f', 2))
        .arg(frame.scope_dark_data.size())
        .arg(eqeFrameSpanMs(frame.acquire_start_time, frame.acquire_end_time))
        .arg(eqeFrameSpanMs(frame.request_time, frame.process_time));
}

QString eqeDiagnosticsDir()
{
    const QString dir = appPaths().diagnosticsDir();
    // mkpath also returns true for a folder that already exists, so calling this for every session
    // costs only a check.
    QDir().mkpath(dir);
    return dir;
}

QString eqePeakTracePath(const QString &dir, const QString &sessionId)
{
    return QDir(dir).filePath(QStringLiteral("eqe_peak_trace_%1.csv").arg(sessionId));
}

QString eqePeakComparePath(const QString &dir, const QString &sessionId)
{
    return QDir(dir).filePath(QStringLiteral("eqe_peak_compare_%1.csv").arg(sessionId));
}

QList<EqeDiagnosticPoint> sortEqeFixedPoints(QList<EqeDiagnosticPoint> fixed)
{
    // A merge sort: the fuzzy comparison is not a strict order for every
    // input, and a merge never leaves the list whatever the comparison says.
    std::stable_sort(fixed.begin(), fixed.end(), [](const EqeDiagnosticPoint &a, const EqeDiagnosticPoint &b) {
        // Both currents are shifted by 1 because qFuzzyCompare is relative and never treats a
        // value near 0 as equal to 0. After the shift, 0 and 1e-13 mA compare equal and are
        // ordered by time.
        if (qFuzzyCompare(a.dutCurrentmA + 1, b.dutCurrentmA + 1))
            return a.timestamp < b.timestamp;
        return a.dutCurrentmA < b.dutCurrentmA;
    });
    return fixed;
}

EqePeakMatch matchEqeFixedPoint(const EqeDiagnosticPoint &scan, const QList<EqeDiagnosticPoint> &f)
{
    EqePeakMatch match;
    const double current = scan.dutCurrentmA;
    // Starting at the largest double lets the first finite distance win. A NaN distance never
    // passes the test below. With an empty list the match keeps index -1 and an empty method.
    double best = std::numeric_limits<double>::max();
    for (int j = 0; j < f.size(); ++j) {
        const double d = std::abs(f.at(j).dutCurrentmA - current);
        // The strict < keeps the earliest of several equally near points in sorted order.
        if (d < best) {
            best = d;
            match.fixedIndex = j;
            match.currentmA = f.at(j).dutCurrentmA;
            match.voltageV = f.at(j).dutVoltageV;
            match.peakIntensity = f.at(j).peakIntensity;
            match.peakWavelengthNm = f.at(j).peakWavelengthNm;
            match.currentDeltamA = f.at(j).dutCurrentmA - current;
            match.method = QStringLiteral("nearest");
        }
    }
    // The loop walks adjacent sorted pairs, and the first pair that encloses the scan current
    // replaces the nearest match. A current outside every pair keeps the "nearest" result.
    if (f.size() > 1) {
        for (int j = 1; j < f.size(); ++j) {
            const EqeDiagnosticPoint &lo = f.at(j - 1);
            const EqeDiagnosticPoint &hi = f.at(j);
            const double k = lo.dutCurrentmA;
            const double l = hi.dutCurrentmA;
            if (!(std::min(k, l) <= current && current <= std::max(k, l)))
                continue;
            // Currents equal to within 1e-12 give t = 0 and take lo's values instead of dividing
            // by zero. For example, lo at 10 mA, hi at 20 mA and a scan current of 12.5 give t =
            // 0.25, a quarter of the way from lo to hi.
            const double t = std::abs(l - k) <= 1e-12 ? 0.0 : (current - k) / (l - k);
            const auto lerp = [t](double a, double b) { return a + t * (b - a); };
            // The index points to the upper point of the pair, so the report's fixed step and
            // timestamp come from the higher-current point.
            match.fixedIndex = j;
            match.currentmA = lerp(k, l);
            match.voltageV = lerp(lo.dutVoltageV, hi.dutVoltageV);
            match.peakIntensity = lerp(lo.peakIntensity, hi.peakIntensity);
            match.peakWavelengthNm = lerp(lo.peakWavelengthNm, hi.peakWavelengthNm);
            // The interpolated current equals the scan current up to rounding, so this delta is
            // close to 0.
            match.currentDeltamA = match.currentmA - current;
            match.method = QStringLiteral("interpolated");
            break;
        }
    }
    return match;
}

QByteArray eqePeakTraceLine(const QString &sessionId, const EqeDiagnosticPoint &p)
{
    const QStringList fields = {
        QStringLiteral("2"),
        csvEscape(sessionId),
        csvEscape(p.kind),
        csvEscape(p.mode),
        csvEscape(p.sourceModeText),
        sig(p.setpoint, 12),
        csvEscape(p.setpointUnit),
        QString::number(p.stepIndex),
        isoTime(p.timestamp),
        sig(p.dutVoltageV, 12),
        sig(p.dutCurrentmA, 12),
        fixed(p.peakIntensity, 0),
        wavelength(p.peakWavelengthNm),
        sig(p.opticalPowerUw, 3),
        QString::number(p.spectrumSequence),
        QString::number(p.spectrumAcquireMs),
        QString::number(p.spectrumTotalMs),
    };
    return (fields.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8();
}

QByteArray eqePeakTraceBytes(const QString &sessionId, const QList<EqeDiagnosticPoint> &points)
{
    // The byte-order mark comes only before the header. Appended lines therefore carry none.
    QByteArray bytes = kUtf8Bom + (kTraceHeader + QLatin1Char('\n')).toUtf8();
    for (const EqeDiagnosticPoint &p : points)
        bytes += eqePeakTraceLine(sessionId, p);
    return bytes;
}

bool appendEqePeakTrace(const QString &path, const QString &sessionId, const EqeDiagnosticPoint &point,
                        QString *error)
{
    if (error)
        error->clear();
    QFile file(path);
    // Append mode would create a missing file. Checking exists first means no line lands in a file
    // that lacks the byte-order mark and header.
    if (!file.exists() || !file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error)
            *error = kTraceWriteTexts.openFailed;
        return false;
    }
    const QByteArray line = eqePeakTraceLine(sessionId, point);
    // A short write and a failed flush both fail the call. The flush pushes the line out before
    // the function returns.
    if (file.write(line) != line.size() || !file.flush()) {
        if (error)
            *error = kTraceWriteTexts.writeFailed;
        return false;
    }
    return true;
}

bool writeEqePeakTrace(const QString &path, const QString &sessionId, const QList<EqeDiagnosticPoint> &points,
                       QString *error)
{
    return writeFileAtomically(path, eqePeakTraceBytes(sessionId, points), true, kTraceWriteTexts, error);
}

QByteArray eqePeakComparisonBytes(const QString &sessionId, const QList<EqeDiagnosticPoint> &points)
{
    QList<EqeDiagnosticPoint> scans;
    QList<EqeDiagnosticPoint> fixedPoints;
    // Points of any other kind are left out of both lists.
    for (const EqeDiagnosticPoint &p : points) {
        if (p.kind == QLatin1String("scan"))
            scans << p;
        else if (p.kind == QLatin1String("fixed"))
            fixedPoints << p;
    }
    if (scans.isEmpty() || fixedPoints.isEmpty())
        return QByteArray();
    // Sorted once here, and shared by every scan row below.
    const QList<EqeDiagnosticPoint> sorted = sortEqeFixedPoints(fixedPoints);

    QString text = kCompareHeader + QLatin1Char('\n');
    for (const EqeDiagnosticPoint &s : scans) {
        const EqePeakMatch m = matchEqeFixedPoint(s, sorted);
        const double p = s.peakIntensity;
        const double q = m.peakIntensity;
        // The ratio is defined only when the fixed intensity is not within epsilon of zero;
        // otherwise the NaN results become empty fields. For example, p = 1200 and q = 1000 give
        // an error of 20 % and a ratio of 1.2.
        const bool ratioDefined = std::abs(q) > std::numeric_limits<double>::epsilon();
        const double errorPercent = ratioDefined ? (p - q) / q * 100 : std::numeric_limits<double>::quiet_NaN();
        const double ratio = ratioDefined ? p / q : std::numeric_limits<double>::quiet_NaN();
        // An unmatched row writes step -1 and an empty fixed timestamp, and the bounds check keeps
        // the lookup inside the list.
        const bool matched = m.fixedIndex >= 0 && m.fixedIndex < sorted.size();
        const QStringList fields = {
            QStringLiteral("2"),
            csvEscape(sessionId),
            QString::number(s.stepIndex),
            isoTime(s.timestamp),
            csvEscape(s.mode),
            csvEscape(s.sourceModeText),
            sig(s.setpoint, 12),
            csvEscape(s.setpointUnit),
            sig(s.dutVoltageV, 12),
            sig(s.dutCurrentmA, 12),
            fixed(p, 0),
            wavelength(s.peakWavelengthNm),
            csvEscape(m.method),
            QString::number(matched ? sorted.at(m.fixedIndex).stepIndex : -1),
            isoTime(matched ? sorted.at(m.fixedIndex).timestamp : QDateTime()),
            sig(m.voltageV, 12),
            sig(m.currentmA, 12),
            sig(m.currentDeltamA, 9),
            fixed(q, 0),
            wavelength(m.peakWavelengthNm),
            fixed(p - q, 0),
            sig(errorPercent, 6),
            sig(ratio, 6),
            QString::number(s.spectrumSequence),
            QString::number(s.spectrumAcquireMs),
            QString::number(s.spectrumTotalMs),
        };
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    // The byte-order mark is added only after the whole text is built, so it appears exactly once.
    return kUtf8Bom + text.toUtf8();
}

QString exportEqePeakComparisonReport(const QString &dir, const QString &sessionId,
                                      const QList<EqeDiagnosticPoint> &points, QString *error)
{
    if (error)
        error->clear();
    const QByteArray bytes = eqePeakComparisonBytes(sessionId, points);
    // Empty bytes mean there is nothing to compare. The error stays cleared, which tells this case
    // apart from a failed write.
    if (bytes.isEmpty())
        return QString();
    const QString path = eqePeakComparePath(dir, sessionId);
    if (!writeFileAtomically(path, bytes, true, kCompareWriteTexts, error))
        return QString();
    return path;
}
