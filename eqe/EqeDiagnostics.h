#pragma once

#include "common/SpectrumCommon.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The diagnostic session of the EQE page: one point per result row while a
// run phase is active, the peak trace file (one line per point) and the
// comparison report (every scan point against the fixed-setpoint points at
// the same device current). Both files live in the diagnostics folder; the
// trace is written whole when a session begins and grows by one line per
// point, the report is rewritten whole through a temporary file.

struct EqeDiagnosticPoint {
    QString kind;            // "scan" or "fixed"
    QString mode;            // the run phase, e.g. "scan_forward", "fixed_auto"
    QString sourceModeText;  // "voltage" / "current"
    QString setpointUnit;    // "V" / "mA"
    QDateTime timestamp;     // time of the row
    int stepIndex = 0;       // 1-based row of its run
    double setpoint = 0.0;
    double dutVoltageV = 0.0;
    double dutCurrentmA = 0.0;
    double peakIntensity = 0.0;
    double peakWavelengthNm = 0.0;
    double opticalPowerUw = 0.0;
    quint64 spectrumSequence = 0;
    qint64 spectrumAcquireMs = -1;
    qint64 spectrumTotalMs = -1;
};

// The fixed-phase values that belong to one scan point.
struct EqePeakMatch {
    int fixedIndex = -1; // into the sorted fixed points; -1 when none
    double currentmA = 0.0;
    double voltageV = 0.0;
    double peakIntensity = 0.0;
    double peakWavelengthNm = 0.0;
    double currentDeltamA = 0.0;
    QString method; // "nearest", "interpolated" or empty
};

// "scan" when the phase begins with "scan" (any case), else "fixed".
QString eqeDiagnosticKind(const QString &phase);
// second - first when first >= 1 and second is not before it, else -1.
qint64 eqeFrameSpanMs(qint64 first, qint64 second);

// The peak of a frame's dark-corrected counts: the largest count (the first
// on ties) and the wavelength at its pixel. The wavelength stays 0 when a
// threshold above 0 exceeds the count; both stay 0 unless the wavelength
// table is not empty and as long as the counts.
struct EqeFramePeak {
    double intensity = 0.0;
    double wavelengthNm = 0.0;
};
EqeFramePeak eqeFramePeak(const QList<double> &wavelengths, const QList<double> &counts, double thresholdCounts);
// The frame trace's line of one frame the page took: "[SPECTRUM_FRAME]
// app=EQE seq=<request id> mode=<measure mode> peak_intensity=<0 decimals>
// peak_wavelength_nm=<2 decimals> points=<dark-corrected count values>
// spec_acq_ms=<acquisition> spec_total_ms=<request to processed>", a time
// that is missing or negative as -1.
QString eqeSpectrumFrameLine(const SpectrumCommon::device_info &frame, const EqeFramePeak &peak);

// The diagnostics folder of the user data root, made when missing.
QString eqeDiagnosticsDir();
QString eqePeakTracePath(const QString &dir, const QString &sessionId);
QString eqePeakComparePath(const QString &dir, const QString &sessionId);

// Fixed points by device current, ascending; currents equal in the fuzzy
// sense by time, earliest first.
QList<EqeDiagnosticPoint> sortEqeFixedPoints(QList<EqeDiagnosticPoint> fixed);
// The nearest fixed point by current, replaced by the interpolation inside
// the first adjacent pair that encloses the scan point's current.
EqePeakMatch matchEqeFixedPoint(const EqeDiagnosticPoint &scan, const QList<EqeDiagnosticPoint> &sortedFixed);

// The trace file's bytes: UTF-8 with a byte-order mark, a title line and one
// line per point.
QByteArray eqePeakTraceBytes(const QString &sessionId, const QList<EqeDiagnosticPoint> &points);
QByteArray eqePeakTraceLine(const QString &sessionId, const EqeDiagnosticPoint &point);
bool writeEqePeakTrace(const QString &path, const QString &sessionId, const QList<EqeDiagnosticPoint> &points,
                       QString *error = nullptr);
// Appends the line of one more point to a trace file that exists; the file
// then holds what writeEqePeakTrace would write for all its points, at a
// cost that does not grow with the session.
bool appendEqePeakTrace(const QString &path, const QString &sessionId, const EqeDiagnosticPoint &point,
                        QString *error = nullptr);

// The comparison report's bytes; empty when the session has no scan point
// or no fixed point.
QByteArray eqePeakComparisonBytes(const QString &sessionId, const QList<EqeDiagnosticPoint> &points);
// Writes the report into `dir` and returns its path; an empty path when
// there is nothing to compare (error left empty) or the write failed (error
// set).
QString exportEqePeakComparisonReport(const QString &dir, const QString &sessionId,
                                      const QList<EqeDiagnosticPoint> &points, QString *error = nullptr);
