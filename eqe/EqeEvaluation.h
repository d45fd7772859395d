#pragma once

#include "common/SpectrumCommon.h"
#include "eqe/EqeResultsTable.h"
#include "eqe/EqeSweep.h"
#include "processing/SpectralFormulas.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <limits>

class QCustomPlot;

// The evaluation of one EQE measuring point: the optical correction, the LED
// figures over the evaluation window (computeLedMetrics), the peak of the
// dark-corrected counts, the low-peak gate and the step's spectrum for the
// plot and the result files. Pure functions and small value classes; the
// page keeps the results and draws them.

// What one point is evaluated from.
struct EqePointInput {
    QList<double> wavelengths;         // nm, the active spectrometer's table
    QList<double> opticalPower;        // the frame's optical-power spectrum, uW per pixel
    QList<double> luminousEfficiency;  // the frame's V(lambda) table
    QList<double> darkCorrectedCounts; // the frame's dark-corrected counts
    int windowStartIndex = 0;          // evaluation window, inclusive pixel indexes
    int windowEndIndex = -1;
    double emittingAreaMm2 = 0.0;
    double currentmA = 0.0;            // the device current of the point
    double opticalCorrectionFactor = 1.0;
    double peakThresholdCounts = 0.0;  // low-peak gate; 0 or less never gates
    double chromaticityX = 0.0;        // the frame's colour figures
    double chromaticityY = 0.0;
    double dominantWavelength = std::numeric_limits<double>::quiet_NaN();
};

// Every figure of the LED metrics, the frame's colour figures and whether
// the low-peak gate zeroed them.
struct EqeGatedMetrics : LedMetricsResult {
    double chromaticityX = 0.0;
    double chromaticityY = 0.0;
    double dominantWavelength = std::numeric_limits<double>::quiet_NaN();
    bool zeroedForLowPeak = false;
};

// The largest dark-corrected count inside the window and its pixel.
struct EqeWindowPeak {
    double counts = 0.0; // 0 when no count in the window is above 0
    int index = -1;      // -1 when none
};

struct EqePointEvaluation {
    QList<double> correctedPowerSpectrum; // empty when the factor was refused
    QString correctionError;              // empty when the correction succeeded
    EqeGatedMetrics metrics;              // after the low-peak gate
    double peakCounts = 0.0;
    double peakWavelengthNm = 0.0;        // 0 when undefined or gated
    // The step's spectrum as plotted and saved: the corrected spectrum, zeros
    // of the wavelength table's length when the lengths differ or the point
    // was gated.
    QList<double> stepSpectrum;
};

// The figures of one point that a result row and the curves show.
struct EqePointFigures {
    double currentDensity = std::numeric_limits<double>::quiet_NaN();
    double radiantFlux = std::numeric_limits<double>::quiet_NaN();
    double peakCounts = 0.0;
    double peakWavelengthNm = 0.0;
    double luminance = std::numeric_limits<double>::quiet_NaN();
    double radiance = std::numeric_limits<double>::quiet_NaN();
    double eqePercent = std::numeric_limits<double>::quiet_NaN();
    double currentEfficiency = std::numeric_limits<double>::quiet_NaN();
    double chromaticityX = 0.0;
    double chromaticityY = 0.0;
};

EqeWindowPeak findEqeWindowPeak(const QList<double> &counts, int windowStartIndex, int windowEndIndex);

// Below the threshold every figure except the current density, and the
// three colour values, become 0; the current density, flags and errors pass
// through. A threshold of 0 or less, or NaN, never gates.
EqeGatedMetrics gateEqeMetricsByPeak(const LedMetricsResult &metrics, double chromaticityX, double chromaticityY,
                                     double dominantWavelength, double peakCounts, double thresholdCounts);

EqePointEvaluation evaluateEqePoint(const EqePointInput &input);
EqePointFigures eqePointFigures(const EqePointEvaluation &evaluation);

// The warnings of a run's evaluations, each kind once per unbroken series:
// "EQE optical correction: <error>" and "EQE calculation quality=0x%08x:
// <errors>". A clean evaluation of a kind lets its warning come again.
class EqeEvaluationWarnings
{
public:
    QStringList take(const EqePointEvaluation &evaluation);
    void reset();

private:
    bool m_correctionLatched = false;
    bool m_qualityLatched = false;
};

// The "[EQE_LOW_PEAK_ZERO]" line of a gated point, at most once per 10 s
// (the first always); with frame tracing every gated point is logged.
class EqeLowPeakLogLimiter
{
public:
    static constexpr qint64 kIntervalMs = 10000;
    bool shouldLog(qint64 nowMs, bool frameTrace);

private:
    bool m_logged = false;
    qint64 m_lastMs = 0;
};
QString eqeLowPeakLine(double peakCounts, double thresholdCounts);

// One result row (16 stored cells) for row index `row` (shown as row + 1).
// An invalid time gives an empty time cell, a non-finite setpoint an empty
// setpoint cell.
EqeResultRow makeEqeResultRow(int row, const QDateTime &time, const EqeSetpoint &setpoint, double voltageV,
                              double currentmA, const EqePointFigures &figures);

// The name of a step's spectrum curve and file column: the setpoint with 2
// decimals.
QString eqeStepName(double setpoint);
// The ten colours of the step spectra, by index modulo 10.
QColor eqeCurveColor(int index);

// One row of the variable integration time: setpoints start..end (both
// included, source unit) measured with integrationTimeMs.
struct EqeIntegrationRange {
    double start = 0.0;
    double end = 0.0;
    double integrationTimeMs = 0.0;
};
// The integration time for a setpoint: that of the first row holding it
// when above 0, else the base time.
double eqeIntegrationTimeForSetpoint(const QList<EqeIntegrationRange> &ranges, double setpoint, double baseMs);

// Integration times equal within a relative 1e-12 (after adding 1 to both).
bool eqeSameIntegrationTime(double a, double b);
// The distinct integration times the setpoints are measured with, in the
// order they are first used.
QList<double> eqeStepIntegrationTimes(const QList<EqeIntegrationRange> &ranges, const QList<double> &setpoints,
                                      double baseMs);

// A dark of the variable integration time: raw counts taken at one
// integration time with the device dark (its source output confirmed off).
struct EqeIntegrationDark {
    double integrationTimeMs = 0.0;
    QList<double> counts;
};

enum class EqeFrameDark {
    FrameOwn, // the frame's dark was taken at its integration time, or it has no spectrum
    Replaced, // processed again with the dark of its own time
    Missing,  // no dark of its time: the frame stays as it came
};
// A frame taken at another integration time than its dark is processed
// again, as the spectrum worker processes every frame, with the dark of its
// own time from `darks`: dark-corrected counts, optical power (divided by
// its own time) and the colour figures. Its times stay as they were.
EqeFrameDark eqeCorrectFrameDark(SpectrumCommon::device_info &frame, const QList<EqeIntegrationDark> &darks);

// The evaluation wavelength window typed by the operator, checked against
// the spectrometer's wavelength table (an empty table accepts any window).
struct EqeWavelengthWindow {
    bool valid = false;
    double startNm = 0.0;
    double endNm = 0.0;
    QString error; // English, empty when valid
};
EqeWavelengthWindow checkEqeWavelengthWindow(const QString &startText, const QString &endText,
                                             const QList<double> &wavelengths);
// The pixels nearest the window's ends (0, 0 for an empty table).
struct EqeWindowIndexes {
    int start = 0;
    int end = 0;
};
EqeWindowIndexes eqeWindowIndexes(const QList<double> &wavelengths, double startNm, double endNm);

// Fits the axes of a plot to all points of all its graphs (x with margin
// 0.01, y with 0.1); an axis without finite points keeps its range. A null
// plot is ignored.
void rescalePlotAxes(QCustomPlot *plot, bool rescaleX, bool rescaleY);
// Fits the y axis to the points inside the present x range.
void rescaleYToVisibleKeys(QCustomPlot *plot);
